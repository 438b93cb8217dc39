// mismatch --amova: regions file, distances, the AMOVA and the pairwise
// Phi_ST, and the texts of their outputs.

#include "mismatch/structure_report.h"
#include "common/tsv_cell.h"

#include "mismatch/text_columns.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

namespace mismatch {

namespace {

// Turns a grouping of alignment rows into the AMOVA and pairwise Phi_ST results and formats them
// as console text, two tables and a JSON object. check_structure_options settles the options
// first, and structure_report then works from those settings. It flattens the groups into one
// member list, reads regions through parse_regions if a file is named, and builds one distance
// matrix that both analyses share. Bad options come back as a message, while unusable input is
// thrown as InputError. The small formatters keep undefined values visible as NA.
constexpr long kMaxPermutations = 10000000;

// Numbers of the tables: enough digits for a reader to recompute, NA when
// not defined.
std::string num(double v) {
  // Catches NaN and both infinities, which printf would otherwise spell in its own way.
  if (!std::isfinite(v)) return "NA";
  char buf[64];
  // Adding 0.0 turns a negative zero into plain zero, so the tables never show "-0". Ten
  // significant digits give 0.3333333333 for one third.
  std::snprintf(buf, sizeof buf, "%.10g", v + 0.0);
  return buf;
}

// Right-aligns to width, and NA is padded the same way so the columns stay in line. A width of 0
// adds no padding, which the matrix cells use because lpad aligns them later.
std::string fixed(double v, int width, int decimals) {
  char buf[64];
  if (!std::isfinite(v))
    std::snprintf(buf, sizeof buf, "%*s", width, "NA");
  else
    std::snprintf(buf, sizeof buf, "%*.*f", width, decimals, v + 0.0);
  return buf;
}

// Six significant digits, right-aligned: sums of squares and components of
// TN93 distances are small numbers.
std::string sig(double v, int width) {
  char buf[64];
  if (!std::isfinite(v)) std::snprintf(buf, sizeof buf, "%*s", width, "NA");
  else std::snprintf(buf, sizeof buf, "%*.6g", width, v + 0.0);
  return buf;
}

// Text already as long as width is returned uncut. The test also keeps the unsigned subtraction
// from wrapping. Width counts bytes, not displayed characters.
std::string pad(const std::string& s, std::size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

std::string lpad(const std::string& s, std::size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

// Four significant digits without padding: 0.0123456 prints as 0.01235. Callers that need a column
// wrap it in lpad.
std::string p_text(double p) {
  if (!std::isfinite(p)) return "NA";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4g", p);
  return buf;
}

}  // namespace

std::vector<std::string> parse_regions(const std::string& text, const std::string& path,
                                       const std::vector<std::string>& groups,
                                       std::vector<std::string>& notes) {
  // region_of holds the answer for each group, and line_of remembers where it was given so that a
  // duplicate can be reported with both line numbers.
  std::map<std::string, std::string> region_of;
  std::map<std::string, long> line_of;
  std::istringstream in(text);
  std::string line;
  long line_no = 0;
  while (std::getline(in, line)) {
    // Counted before blank and comment lines are skipped, so the number in a message matches the
    // line in the file.
    ++line_no;
    const std::string t = trim(line);
    // The test runs on trimmed text, so an indented '#' also starts a comment. A '#' further along
    // the line is ordinary data.
    if (t.empty() || t[0] == '#') continue;
    const std::vector<std::string> cols = columns_of(t);
    if (cols.size() != 2)
      throw InputError(path + ", line " + std::to_string(line_no) +
                       ": expected two columns, a group and its region; found " +
                       std::to_string(cols.size()));
    // A repeat is refused even if it names the same region, and also for groups that are not in
    // this run.
    if (line_of.count(cols[0]) != 0)
      throw InputError(path + ", line " + std::to_string(line_no) + ": group '" + cols[0] +
                       "' is already given a region on line " + std::to_string(line_of[cols[0]]));
    line_of[cols[0]] = line_no;
    region_of[cols[0]] = cols[1];
  }
  std::vector<std::string> out;
  // Walking groups rather than the map gives the result the caller's order: entry i is the region
  // of groups[i].
  for (const std::string& g : groups) {
    const auto found = region_of.find(g);
    if (found == region_of.end())
      throw InputError(path + ": group '" + g + "' has no region (expected a line '" + g +
                       "<TAB>region')");
    out.push_back(found->second);
  }
  // Every group was found above, so with distinct group names the surplus is the lines nobody
  // asked for: 5 names in the file and 3 groups leave 2. The comparison comes first because the
  // subtraction is unsigned.
  if (groups.size() < region_of.size()) {
    const std::size_t left = region_of.size() - groups.size();
    notes.push_back(std::to_string(left) + " line" + (left == 1 ? "" : "s") + " of " + path +
                    " name groups not in this run and are left out");
  }
  return out;
}

std::string check_structure_options(StructureSettings& s, bool given_amova, bool given_regions,
                                    bool given_permutations, const std::string& permutations,
                                    bool given_distance, const std::string& distance,
                                    bool groups_given, const AnalysisOptions& analysis) {
  // --regions alone switches the analysis on, so it needs no --amova beside it.
  s.amova = given_amova || given_regions;
  if (given_regions && s.regions.empty()) return "--regions needs a file name";
  // Without the analysis, its dependent options are refused instead of being silently ignored.
  if (!s.amova) {
    if (given_permutations) return "--permutations belongs to --amova";
    if (given_distance) return "--distance belongs to --amova";
    return "";
  }
  if (!groups_given)
    return std::string(given_amova ? "--amova" : "--regions") + " needs --groups FILE (or --counts TABLE)";
  if (given_permutations) {
    // strtol reports overflow only through errno and never clears it, so it must be zeroed before
    // the call.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(permutations.c_str(), &end, 10);
    // strtol itself accepts leading blanks and a sign, so the first character must be a digit. The
    // end pointer rejects trailing text: "1e4" stops at the 'e' and is refused. Zero is allowed
    // and means no P values.
    if (permutations.empty() || !std::isdigit(static_cast<unsigned char>(permutations[0])) ||
        errno != 0 || end != permutations.c_str() + permutations.size() || v < 0 ||
        v > kMaxPermutations)
      return "--permutations needs a whole number from 0 to " + std::to_string(kMaxPermutations) +
             ", not '" + permutations + "'";
    s.permutations = static_cast<std::size_t>(v);
  }
  if (given_distance) {
    if (distance == "differences")
      s.distance = DistanceKind::Differences;
    else if (distance == "tn93")
      s.distance = DistanceKind::Tn93;
    else
      return "--distance takes differences or tn93, not '" + distance + "'";
  }
  // Tested after --distance has been read, since it depends on the final s.distance.
  if (s.distance == DistanceKind::Tn93 && analysis.gaps == GapMode::State)
    return "--distance tn93 takes bases only: it cannot be used with --gaps state";
  return "";
}

StructureReport structure_report(const Alignment& alignment,
                                 const std::vector<StructureGroup>& groups,
                                 const StructureSettings& settings, const AnalysisOptions& analysis,
                                 std::uint64_t seed, std::uint64_t max_input_bytes,
                                 const std::string& prefix) {
  StructureReport report;
  const bool three = !settings.regions.empty();
  std::vector<std::string> region_names, group_region;
  structure::Design design;
  design.groups = groups.size();
  // members and design.group_of grow together, so group_of[i] is the group of members[i]. Groups
  // with rows {0, 3} and {1} give members 0, 3, 1 and group_of 0, 0, 1. Changing the order of one
  // without the other would assign distances to the wrong groups.
  std::vector<std::size_t> members;
  for (std::size_t g = 0; g < groups.size(); ++g)
    for (std::size_t row : groups[g].members) {
      members.push_back(row);
      design.group_of.push_back(g);
    }
  if (three) {
    std::vector<std::string> names;
    for (const StructureGroup& g : groups) names.push_back(g.name);
    group_region = parse_regions(read_bounded_file(settings.regions, max_input_bytes, "a regions file"),
                                 settings.regions, names, report.notes);
    // Regions are numbered by first appearance. emplace reports true only for a new name, so
    // North, South, North gives region_names North, South and region_of_group 0, 1, 0.
    std::map<std::string, std::size_t> index;
    for (const std::string& r : group_region)
      if (index.emplace(r, region_names.size()).second) region_names.push_back(r);
    for (const std::string& r : group_region) design.region_of_group.push_back(index[r]);
    design.regions = region_names.size();
  }

  const Distances distances = distance_matrix(alignment, members, analysis, settings.distance);
  structure::PermutationSettings perm;
  perm.permutations = settings.permutations;
  perm.seed = seed;
  perm.threads = analysis.threads;
  const structure::AmovaResult amova = structure::amova(distances.matrix, design, perm);
  if (!amova.error.ok) throw InputError("--amova: " + amova.error.message);
  const structure::PairwiseResult pairs = structure::pairwise(distances.matrix, design, perm);
  if (!pairs.error.ok) throw InputError("--amova: " + pairs.error.message);

  const std::string deletion = analysis.deletion == Deletion::Complete ? "complete" : "pairwise";
  const std::string gaps = analysis.gaps == GapMode::State ? "a state" : "missing";
  // The TN93 text leaves gaps out because check_structure_options refuses that distance with gaps
  // as a state.
  const std::string distance_text =
      settings.distance == DistanceKind::Tn93
          ? "TN93 (Tamura and Nei 1993), " + deletion + " deletion"
          : "number of differences, " + deletion + " deletion, gaps " + gaps;

  // Console.
  std::ostringstream c;
  c << "\nAMOVA (Excoffier, Smouse and Quattro 1992): " << members.size() << " sequences in "
    << groups.size() << " groups";
  if (three) c << " of " << region_names.size() << " regions";
  c << "\n  distance               " << distance_text << "\n";
  c << "  " << pad("source of variation", 29) << lpad("df", 6) << lpad("sum of squares", 16)
    << lpad("variance", 14) << lpad("%", 8) << lpad("P", 12) << "\n";
  for (const structure::Component& r : amova.rows)
    c << "  " << pad(r.source, 29) << lpad(std::to_string(r.df), 6) << sig(r.ss, 16)
      << sig(r.sigma2, 14) << fixed(r.percent, 8, 2)
      << lpad(r.source == "total" ? "" : p_text(r.sigma2_p), 12) << "\n";
  // Only rows with a phi_name carry a Phi statistic, so the others are passed over here and in the
  // JSON list.
  for (const structure::Component& r : amova.rows)
    if (!r.phi_name.empty())
      c << "  " << pad(r.phi_name, 7) << fixed(r.phi, 8, 5) << "   P " << p_text(r.phi_p) << "\n";
  if (settings.permutations > 0) {
    c << "  P: " << settings.permutations << " permutations, seed " << seed << "\n";
    for (const std::string& note : amova.permutation_notes) c << "     " << note << "\n";
  } else {
    c << "  P: not computed (--permutations 0)\n";
  }

  // Pairwise matrices: Phi_ST below the diagonal, P above; mean differences
  // between above, within on, corrected between below the diagonal.
  const std::size_t G = groups.size();
  // Each matrix is stored row by row, cell (i, j) at i * G + j. With G = 3, the pair a = 0, b = 2
  // puts Phi_ST at 6 and P at 2. The printing below reads phi only under the diagonal and pv only
  // above it, so a must be less than b.
  std::vector<double> phi(G * G, 0), pv(G * G, 0), mean(G * G, 0);
  for (const structure::PairResult& r : pairs.pairs) {
    phi[r.b * G + r.a] = r.phi_st;
    pv[r.a * G + r.b] = r.p_value;
    mean[r.a * G + r.b] = r.mean_between;
    mean[r.b * G + r.a] = r.corrected;
    mean[r.a * G + r.a] = r.mean_within_a;
    mean[r.b * G + r.b] = r.mean_within_b;
  }
  // At least two blanks stand before each column heading: a longest name of 10 bytes gives a width
  // of 12.
  std::size_t width = 9;
  for (const StructureGroup& g : groups) width = std::max(width, g.name.size() + 2);
  auto matrix = [&](const std::string& title, auto cell) {
    c << "  " << title << "\n  " << pad("", width);
    for (const StructureGroup& g : groups) c << lpad(g.name, width);
    c << "\n";
    for (std::size_t i = 0; i < G; ++i) {
      c << "  " << pad(groups[i].name, width);
      for (std::size_t j = 0; j < G; ++j) c << lpad(cell(i, j), width);
      c << "\n";
    }
  };
  matrix("pairwise Phi_ST (below the diagonal) and its P (above)",
         [&](std::size_t i, std::size_t j) {
           // The lambda's return type is deduced, so every return must yield std::string. A bare
           // "-" would not compile.
           if (i == j) return std::string("-");
           if (i > j) return trim(fixed(phi[i * G + j], 0, 5));
           return p_text(pv[i * G + j]);
         });
  matrix(
      "mean differences: between groups (above the diagonal), within (on it), between minus the "
      "mean within (below)",
      [&](std::size_t i, std::size_t j) { return trim(fixed(mean[i * G + j], 0, 4)); });
  // prefix is used only in this message; the table texts go back to the caller in the report.
  c << "  wrote                  " << prefix << "_amova.tsv, " << prefix << "_pairwise.tsv\n";
  report.console = c.str();

  // PREFIX_amova.tsv: one row per source, the Phi statistic that belongs to it.
  std::ostringstream t;
  t << "source\tdf\tsum_of_squares\tmean_square\tvariance_component\tpercent\tvariance_p_value\t"
       "phi\tphi_value\tphi_p_value\n";
  for (const structure::Component& r : amova.rows)
    t << r.source << "\t" << r.df << "\t" << num(r.ss) << "\t" << num(r.ms) << "\t" << num(r.sigma2)
      << "\t" << num(r.percent) << "\t" << num(r.sigma2_p) << "\t"
      << (r.phi_name.empty() ? "NA" : r.phi_name) << "\t" << num(r.phi) << "\t" << num(r.phi_p)
      << "\n";
  report.amova_tsv = t.str();

  std::ostringstream pt;
  pt << "group_1\tgroup_2\tsequences_1\tsequences_2\tphi_st\tp_value\tmean_between\tmean_within_1\t"
        "mean_within_2\tcorrected_between\n";
  // Group names pass through tsv_text_cell here, while the console and the JSON take them as they
  // are.
  for (const structure::PairResult& r : pairs.pairs)
    pt << tsv_text_cell(groups[r.a].name) << "\t" << tsv_text_cell(groups[r.b].name) << "\t" << groups[r.a].members.size() << "\t"
       << groups[r.b].members.size() << "\t" << num(r.phi_st) << "\t" << num(r.p_value) << "\t"
       << num(r.mean_between) << "\t" << num(r.mean_within_a) << "\t" << num(r.mean_within_b)
       << "\t" << num(r.corrected) << "\n";
  report.pairwise_tsv = pt.str();

  using json = nlohmann::ordered_json;
  // JSON has no NaN or infinity, so undefined values become null, the counterpart of NA in the
  // tables. The explicit return type lets both returns share one type.
  auto number = [](double v) -> json {
    if (!std::isfinite(v)) return nullptr;
    return v + 0.0;
  };
  // An ordered_json object keeps its keys in insertion order, so the order of these assignments is
  // the order in the output.
  json s;
  s["distance"] = distance_name(settings.distance);
  s["deletion"] = deletion;
  s["sequences"] = members.size();
  s["permutations"] = settings.permutations;
  s["seed"] = seed;
  json gl = json::array();
  for (std::size_t g = 0; g < G; ++g) {
    json x;
    x["name"] = groups[g].name;
    x["sequences"] = groups[g].members.size();
    // Both branches are wrapped in json because the conditional needs one type. group_region is
    // filled only when regions are in use, so it must not be indexed otherwise.
    x["region"] = three ? json(group_region[g]) : json(nullptr);
    gl.push_back(x);
  }
  s["groups"] = gl;
  json a;
  a["levels"] = amova.levels;
  json rows = json::array();
  // Each inner list is a pair that begins with a string, which makes the library build an object
  // rather than an array of arrays.
  for (const structure::Component& r : amova.rows)
    rows.push_back({{"source", r.source},
                    {"df", r.df},
                    {"sum_of_squares", number(r.ss)},
                    {"mean_square", number(r.ms)},
                    {"variance_component", number(r.sigma2)},
                    {"percent", number(r.percent)},
                    {"p_value", number(r.sigma2_p)}});
  a["components"] = rows;
  json phis = json::array();
  for (const structure::Component& r : amova.rows)
    if (!r.phi_name.empty())
      phis.push_back(
          {{"name", r.phi_name}, {"value", number(r.phi)}, {"p_value", number(r.phi_p)}});
  a["phi"] = phis;
  a["permutation_notes"] = amova.permutation_notes;
  s["amova"] = a;
  json pl = json::array();
  for (const structure::PairResult& r : pairs.pairs)
    pl.push_back({{"group_1", groups[r.a].name},
                  {"group_2", groups[r.b].name},
                  {"phi_st", number(r.phi_st)},
                  {"p_value", number(r.p_value)},
                  {"mean_between", number(r.mean_between)},
                  {"mean_within_1", number(r.mean_within_a)},
                  {"mean_within_2", number(r.mean_within_b)},
                  {"corrected_between", number(r.corrected)}});
  s["pairwise"] = pl;
  // Indent -1 writes everything on one line. The replace handler substitutes the Unicode
  // replacement character for invalid UTF-8, such as in a group name, where the default handler
  // would throw.
  report.json = s.dump(-1, ' ', false, json::error_handler_t::replace);
  return report;
}

}  // namespace mismatch
