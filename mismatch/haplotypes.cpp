// Haplotypes of a sample when some sequences lack data at some sites.
//
// Under the "match" rule a missing site (N, ?, an IUPAC code, a gap when gaps
// are missing data, an unread end) agrees with any base, so a sequence with
// missing sites joins a haplotype it is compatible with rather than founding
// one of its own:
//   1. the sequences with data at every column form haplotypes by identity,
//      in the order of the sample;
//   2. then the other sequences, fewest missing sites first (ties: order of
//      the sample), each in turn: it joins the compatible haplotype (equal at
//      every column where both have data) that has the most members so far,
//      ties going to the haplotype founded first; with none compatible it
//      founds a haplotype;
//   3. a haplotype's profile is what its members tell: a column missing in
//      every member so far takes the base of the first member that has one.
// Every member stays compatible with its haplotype's profile (a column is
// filled only where all earlier members lacked data), and the result depends
// only on the order of the sample.  The "distinct" rule reads a missing site
// as a character of its own.

#include <algorithm>
#include <map>
#include <numeric>

#include "mismatch/mismatch.h"

namespace mismatch {

namespace {

bool has_data(std::uint8_t code, GapMode gaps) {
  return code <= kT || (code == kGap && gaps == GapMode::State);
}

// A sequence or a haplotype's profile over the columns, packed: per word a
// data mask and one plane per state.
struct PackedRow {
  std::vector<std::uint64_t> data;
  std::vector<std::uint64_t> planes;  // [state][word]
};

}  // namespace

std::vector<std::size_t> haplotype_classes(const Alignment& alignment,
                                           const std::vector<std::size_t>& members,
                                           const std::vector<std::size_t>& columns, GapMode gaps,
                                           MissingInHaplotypes rule) {
  const std::size_t n = members.size();
  std::vector<std::size_t> cls(n, 0);
  std::vector<std::string> keys(n, std::string(columns.size(), '\0'));
  std::vector<std::size_t> missing(n, 0);
  for (std::size_t m = 0; m < n; ++m) {
    const std::vector<std::uint8_t>& row = alignment.rows[members[m]];
    for (std::size_t k = 0; k < columns.size(); ++k) {
      const std::uint8_t code = row[columns[k]];
      const bool data = has_data(code, gaps);
      keys[m][k] = static_cast<char>(data ? code : std::uint8_t{kMissing});
      missing[m] += !data;
    }
  }
  std::size_t classes = 0;
  std::map<std::string, std::size_t> exact;
  if (rule == MissingInHaplotypes::Distinct) {
    // Classes numbered in the order of their keys, as earlier versions
    // listed them (the haplotype diversity sums the frequencies in that order).
    for (std::size_t m = 0; m < n; ++m) exact.emplace(keys[m], 0);
    for (auto& e : exact) e.second = classes++;
    for (std::size_t m = 0; m < n; ++m) cls[m] = exact[keys[m]];
    return cls;
  }

  const unsigned states = gaps == GapMode::State ? 5 : 4;
  const std::size_t words = (columns.size() + 63) / 64;
  auto pack = [&](const std::string& key) {
    PackedRow p;
    p.data.assign(words, 0);
    p.planes.assign(states * words, 0);
    for (std::size_t k = 0; k < key.size(); ++k) {
      const std::uint8_t code = static_cast<std::uint8_t>(key[k]);
      if (code == kMissing) continue;
      const std::uint64_t bit = std::uint64_t{1} << (k % 64);
      p.data[k / 64] |= bit;
      p.planes[code * words + k / 64] |= bit;
    }
    return p;
  };
  std::vector<PackedRow> profile;
  std::vector<std::size_t> size;
  for (std::size_t m = 0; m < n; ++m) {
    if (missing[m] != 0) continue;
    const auto it = exact.emplace(keys[m], classes).first;
    if (it->second == classes) {
      ++classes;
      profile.push_back(pack(keys[m]));
      size.push_back(0);
    }
    cls[m] = it->second;
    ++size[it->second];
  }
  std::vector<std::size_t> order;
  for (std::size_t m = 0; m < n; ++m)
    if (missing[m] != 0) order.push_back(m);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return missing[a] < missing[b]; });
  for (std::size_t m : order) {
    const PackedRow s = pack(keys[m]);
    std::size_t best = classes;
    for (std::size_t h = 0; h < classes; ++h) {
      const PackedRow& p = profile[h];
      bool compatible = true;
      for (std::size_t w = 0; w < words && compatible; ++w) {
        const std::uint64_t both = s.data[w] & p.data[w];
        std::uint64_t same = 0;
        for (unsigned st = 0; st < states; ++st) same |= s.planes[st * words + w] & p.planes[st * words + w];
        compatible = (both & ~same) == 0;
      }
      if (compatible && (best == classes || size[h] > size[best])) best = h;
    }
    if (best == classes) {
      ++classes;
      profile.push_back(s);
      size.push_back(0);
    } else {
      PackedRow& p = profile[best];
      for (std::size_t w = 0; w < words; ++w) {
        const std::uint64_t fill = s.data[w] & ~p.data[w];
        p.data[w] |= fill;
        for (unsigned st = 0; st < states; ++st) p.planes[st * words + w] |= s.planes[st * words + w] & fill;
      }
    }
    cls[m] = best;
    ++size[best];
  }
  return cls;
}

}  // namespace mismatch
