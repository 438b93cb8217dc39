// Sites kept and masked, haplotype frequency tables and subsamples.

#include "mismatch/inputs.h"

#include "mismatch/text_columns.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

namespace mismatch {

namespace {

bool parse_site(const std::string& s, std::uint64_t& out) {
  // strtoull itself would accept leading blanks and a sign, and would wrap "-1" to a huge number;
  // requiring a digit first rules these out.
  if (s.empty() || !std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  // strtoull sets errno on overflow but does not clear it on success, so an older error would be
  // taken for one of this call.
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(s.c_str(), &end, 10);
  // The number must fill the whole string: "12x" stops at x and is refused. out is written only on
  // success.
  if (errno != 0 || end != s.c_str() + s.size()) return false;
  out = v;
  return true;
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string field;
  std::istringstream in(s);
  while (std::getline(in, field, sep)) out.push_back(field);
  // getline yields no field after a final separator, so "1,2," would lose its empty third one.
  // With it added, parse_ranges refuses a trailing comma and a table row keeps its last empty
  // cell. An empty string still gives no fields.
  if (!s.empty() && s.back() == sep) out.push_back("");
  return out;
}

}  // namespace

std::vector<SiteRange> parse_ranges(const std::string& text, const std::string& what) {
  std::vector<SiteRange> out;
  for (const std::string& raw : split(text, ',')) {
    const std::string item = trim(raw);
    const std::size_t dash = item.find('-');
    SiteRange r;
    bool ok = false;
    if (dash == std::string::npos) {
      ok = parse_site(item, r.first);
      r.last = r.first;
    } else {
      // Cut at the first dash, both halves having to be plain numbers: "5-" and "-5" leave an
      // empty half, and "1-2-3" leaves "2-3", so all three are refused.
      ok = parse_site(item.substr(0, dash), r.first) && parse_site(item.substr(dash + 1), r.last);
    }
    if (!ok || r.first == 0 || r.last < r.first)
      throw InputError(what + ": '" + item + "' is not a site or a range FIRST-LAST of sites " +
                       "(1-based, FIRST <= LAST); expected e.g. 1-100,250,300-400");
    out.push_back(r);
  }
  // Only an empty text gets here with nothing read; a blank item between commas has already failed
  // above.
  if (out.empty()) throw InputError(what + ": no site given");
  return out;
}

std::vector<SiteRange> read_bed(const std::string& path, const std::string& chrom,
                                std::uint64_t max_bytes) {
  const std::string text = read_bounded_file(path, max_bytes, "the BED file");
  std::vector<SiteRange> out;
  std::istringstream in(text);
  std::string line;
  long line_no = 0;
  while (std::getline(in, line)) {
    ++line_no;
    const std::string t = trim(line);
    if (t.empty() || t[0] == '#' || t.compare(0, 5, "track") == 0 || t.compare(0, 7, "browser") == 0)
      continue;
    std::istringstream words(t);
    std::string c, b, e;
    // Columns after the third are ignored. A line with fewer leaves b or e empty, which parse_site
    // refuses.
    words >> c >> b >> e;
    std::uint64_t start = 0, end = 0;
    if (!parse_site(b, start) || !parse_site(e, end) || end <= start)
      throw InputError(path + ", line " + std::to_string(line_no) +
                       ": expected CHROM START END (0-based, END excluded, END above START)");
    // The filter follows the check, so a malformed line stops the reading even when it belongs to
    // another CHROM.
    if (!chrom.empty() && c != chrom) continue;
    // From 0-based with END excluded to 1-based inclusive: "0 10" becomes sites 1-10, so only the
    // start moves. The start is below end, so adding 1 cannot overflow.
    out.push_back(SiteRange{start + 1, end});
  }
  return out;
}

std::size_t select_columns(Alignment& alignment, const SiteSelection& selection,
                           std::uint64_t first_site) {
  const std::size_t before = alignment.columns();
  if (!selection.any()) return before;
  // Column by column marks, range by range: the cost is that of the columns
  // the ranges meet, however many ranges a BED file holds.
  std::vector<char> keep(before, selection.sites.empty() ? 1 : 0);
  auto mark = [&](const std::vector<SiteRange>& ranges, char value) {
    const std::uint64_t last_site = first_site + before - 1;
    for (const SiteRange& r : ranges) {
      if (r.last < first_site || r.first > last_site) continue;
      // Clipped to the sites the columns stand for, which keeps the index below within keep. With
      // first_site 101 and 50 columns, the range 90-110 marks sites 101-110, columns 0-9.
      const std::uint64_t from = std::max(r.first, first_site), to = std::min(r.last, last_site);
      for (std::uint64_t site = from; site <= to; ++site) keep[site - first_site] = value;
    }
  };
  if (!selection.sites.empty()) mark(selection.keep, 1);
  // Comes after the kept ranges so that a site in both is dropped: keeping 1-100 and masking 5-9
  // leaves 95 columns.
  mark(selection.masked, 0);
  std::vector<std::size_t> kept;
  for (std::size_t c = 0; c < before; ++c)
    if (keep[c]) kept.push_back(c);
  // Tested before any row is cut, so the alignment is unchanged when this throws.
  if (kept.empty())
    throw InputError("no column is left: the sites of" +
                     std::string(selection.sites.empty() ? "" : " --sites " + selection.sites) +
                     std::string(selection.mask.empty() ? "" : " less --mask " + selection.mask) +
                     " do not meet sites " + std::to_string(first_site) + "-" +
                     std::to_string(first_site + before - 1) + " of the input");
  // Every row is cut by the same list, so column k still means the same site in all of them. Each
  // row must hold at least as many cells as there were columns before.
  for (std::vector<std::uint8_t>& row : alignment.rows) {
    std::vector<std::uint8_t> cut(kept.size());
    for (std::size_t k = 0; k < kept.size(); ++k) cut[k] = row[kept[k]];
    row.swap(cut);
  }
  return before;
}

std::string selection_description(const SiteSelection& selection, std::size_t before,
                                  std::size_t after) {
  std::string d;
  if (!selection.sites.empty()) d += "sites " + selection.sites + " (--sites)";
  if (!selection.mask.empty()) d += std::string(d.empty() ? "" : ", ") + "mask " + selection.mask + " (--mask)";
  return d + ": " + std::to_string(after) + " of " + std::to_string(before) + " columns kept";
}

HaplotypeInput expand_haplotypes(const Alignment& haplotypes, const std::string& table_text,
                                 const std::string& table_name, std::uint64_t max_bytes) {
  std::map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < haplotypes.names.size(); ++i) {
    // emplace leaves an existing entry alone and returns false in second, which reveals the
    // repeated name. Names are compared exactly here, without the underscore rule of the groups
    // table.
    if (!index.emplace(haplotypes.names[i], i).second)
      throw InputError("the haplotype sequences hold '" + haplotypes.names[i] + "' twice");
  }
  std::istringstream in(table_text);
  std::string line;
  long line_no = 0;
  auto fail = [&](const std::string& what) {
    throw InputError(table_name + ", line " + std::to_string(line_no) + ": " + what);
  };
  std::vector<std::string> group_names;
  std::vector<std::pair<std::size_t, std::vector<std::uint64_t>>> rows;  // haplotype, counts
  std::set<std::size_t> listed;
  while (std::getline(in, line)) {
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (trim(line).empty() || trim(line)[0] == '#') continue;
    // The line is split untrimmed and the cells trimmed afterwards, so an empty first or last cell
    // still counts as a cell and the others keep their columns.
    std::vector<std::string> cells = split(line, '\t');
    for (std::string& c : cells) c = trim(c);
    // An empty group_names means the header is still to come. A header that passes names at least
    // one group, so this branch is taken by one line only.
    if (group_names.empty()) {
      if (cells.size() < 2)
        fail("expected a tab-separated header: the haplotype column, then one column per group");
      std::set<std::string> seen;
      for (std::size_t k = 1; k < cells.size(); ++k) {
        if (cells[k].empty()) fail("group " + std::to_string(k) + " of the header has no name");
        if (!seen.insert(cells[k]).second) fail("the group '" + cells[k] + "' is named twice");
        group_names.push_back(cells[k]);
      }
      continue;
    }
    // Ensures one count per group in every stored row, which the indexing by group in the
    // expansion relies on.
    if (cells.size() != group_names.size() + 1)
      fail("expected " + std::to_string(group_names.size() + 1) +
           " tab-separated cells (a haplotype and a count per group); found " +
           std::to_string(cells.size()));
    const auto found = index.find(cells[0]);
    if (found == index.end()) fail("the haplotype '" + cells[0] + "' is not among the sequences");
    if (!listed.insert(found->second).second) fail("the haplotype '" + cells[0] + "' is listed twice");
    std::vector<std::uint64_t> counts;
    for (std::size_t k = 1; k < cells.size(); ++k) {
      std::uint64_t v = 0;
      // parse_site accepts 0, so a haplotype may be absent from a group; an empty cell is refused.
      // The upper limit also keeps the sum of individuals below far from overflowing.
      if (!parse_site(cells[k], v) || v > 100000000)
        fail("the count of '" + cells[0] + "' in group '" + group_names[k - 1] + "' is '" + cells[k] +
             "'; expected a whole number from 0 to 100000000");
      counts.push_back(v);
    }
    rows.emplace_back(found->second, counts);
  }
  if (group_names.empty()) throw InputError(table_name + ": no header line");
  for (std::size_t i = 0; i < haplotypes.names.size(); ++i)
    if (listed.count(i) == 0)
      throw InputError(table_name + ": the haplotype '" + haplotypes.names[i] +
                       "' of the sequences has no line (give it a line of zeros to leave it out)");
  std::uint64_t individuals = 0;
  for (const auto& row : rows)
    for (std::uint64_t c : row.second) individuals += c;
  const std::uint64_t columns = haplotypes.columns();
  // Divides instead of multiplying, so the test cannot overflow; columns > 0 guards the division.
  // With 1000000 bytes and 16000 columns the quotient is 62: 62 individuals pass (992000 cells)
  // and 63 do not (1008000).
  if (columns > 0 && individuals > max_bytes / columns)
    throw InputError(table_name + ": the table counts " + std::to_string(individuals) + " individuals over " +
                     std::to_string(columns) + " sites, more than --max-input-size allows (" +
                     std::to_string(max_bytes) + " bytes)");
  HaplotypeInput out;
  out.grouped = group_names.size() > 1;
  // Counts the lines of the table, those with only zeros included.
  out.haplotypes = rows.size();
  out.alignment.format = haplotypes.format;
  // Groups are the outer loop, so each one's members are consecutive rows in ascending order. With
  // counts H1 2, 0 and H2 1, 3, the first group gets rows 0-2 and the second rows 3-5.
  for (std::size_t g = 0; g < group_names.size(); ++g) {
    Group group{group_names[g], {}};
    for (const auto& row : rows) {
      for (std::uint64_t k = 1; k <= row.second[g]; ++k) {
        // The size is taken before the row is added, so it is the index that row will have; names
        // and rows must grow together.
        group.members.push_back(out.alignment.rows.size());
        out.alignment.names.push_back(haplotypes.names[row.first] + "_" + group_names[g] + "_" +
                                      std::to_string(k));
        out.alignment.rows.push_back(haplotypes.rows[row.first]);
      }
    }
    if (group.members.empty())
      throw InputError(table_name + ": the group '" + group_names[g] + "' counts no individual");
    out.groups.push_back(group);
  }
  return out;
}

std::vector<std::size_t> draw_subsample(const std::vector<std::size_t>& members, std::size_t n,
                                        std::mt19937_64& rng) {
  // Returns without drawing from rng, so the generator's state does not move in this case.
  if (n >= members.size()) return members;
  // Selection sampling (Knuth, TAOCP vol. 2, algorithm S): each member is
  // taken with probability (still needed) / (still left), which draws every
  // subset of n equally often and keeps the members' order.
  std::vector<std::size_t> out;
  std::size_t needed = n;
  // Exactly n members come out: once as many are needed as are left, the remainder is always below
  // needed and all the rest are taken. For 2 of 3, if the first is passed over, needed and left
  // are both 2. The loop ends when needed reaches 0, so the number of draws from rng varies.
  for (std::size_t i = 0; i < members.size() && needed > 0; ++i) {
    const std::size_t left = members.size() - i;
    // A uniform integer in [0, left) from 64 random bits; the bias of the
    // modulo is below left / 2^64.
    if (rng() % left < needed) {
      out.push_back(members[i]);
      --needed;
    }
  }
  return out;
}

Spread spread_of(std::vector<double> values) {
  Spread sp;
  // Done before the sort, because NaN compares false with everything and would break the ordering
  // std::sort requires. values is the function's own copy, so the caller's list is not changed.
  values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return !std::isfinite(v); }),
               values.end());
  sp.finite = values.size();
  if (values.empty()) {
    sp.mean = sp.low = sp.high = std::numeric_limits<double>::quiet_NaN();
    return sp;
  }
  double sum = 0;
  for (double v : values) sum += v;
  sp.mean = sum / static_cast<double>(values.size());
  std::sort(values.begin(), values.end());
  // Reads values by reference, so it must be called after the sort. For 1, 2, 3, 4, 5 and p =
  // 0.025, h is 0.1 and the result 1 + 0.1 * (2 - 1) = 1.1; p = 0.975 gives h = 3.9 and 4.9.
  auto quantile = [&](double p) {
    const double h = static_cast<double>(values.size() - 1) * p;
    const std::size_t lo = static_cast<std::size_t>(std::floor(h));
    // At the last value there is no next one to interpolate towards. A single value always ends
    // here, so low and high both equal it.
    if (lo + 1 >= values.size()) return values.back();
    return values[lo] + (h - static_cast<double>(lo)) * (values[lo + 1] - values[lo]);
  };
  sp.low = quantile(0.025);
  sp.high = quantile(0.975);
  return sp;
}

}  // namespace mismatch
