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
#include <cstring>
#include <numeric>
#include <thread>
#include <unordered_map>

#include "common/thread_start.h"
#include "mismatch/census.h"
#include "mismatch/mismatch.h"

namespace mismatch {

namespace {

// A member's row as haplotypes see it: each column's code, a missing site
// (whatever marks it) as kMissing.  Read in place from the alignment: no
// copy of the rows is made (a copy per sequence was most of the memory for
// thousands of mitogenomes).
struct RowsView {
  const Alignment& alignment;
  const std::vector<std::size_t>& members;
  const std::vector<std::size_t>& columns;
  std::uint8_t norm[256];
  RowsView(const Alignment& a, const std::vector<std::size_t>& m, const std::vector<std::size_t>& c,
           GapMode gaps)
      : alignment(a), members(m), columns(c) {
    for (unsigned v = 0; v < 256; ++v)
      norm[v] = v <= kT || (v == kGap && gaps == GapMode::State) ? static_cast<std::uint8_t>(v)
                                                                : std::uint8_t{kMissing};
  }
  const std::uint8_t* row(std::size_t m) const { return alignment.rows[members[m]].data(); }
  // Same codes at every column.
  bool equal(std::size_t a, std::size_t b) const {
    const std::uint8_t *ra = row(a), *rb = row(b);
    for (std::size_t c : columns)
      if (norm[ra[c]] != norm[rb[c]]) return false;
    return true;
  }
  // The order of the rows' code strings.
  bool less(std::size_t a, std::size_t b) const {
    const std::uint8_t *ra = row(a), *rb = row(b);
    for (std::size_t c : columns) {
      const std::uint8_t x = norm[ra[c]], y = norm[rb[c]];
      if (x != y) return x < y;
    }
    return false;
  }
};

// A hash of a row's codes and its number of missing sites.  Equal rows hash
// alike; rows of equal hashes are compared before they are taken as one.
// The columns are read in runs of consecutive ones, eight codes to a word
// (Site codes are 0 ... 5: a word's codes of 4 and up, or 5 and up with the
// gap a state, are its missing sites, found in all eight bytes at once);
// short runs are gathered into words code by code.  Words go in turn to four
// multiply-and-shift chains (independent, so that they overlap), combined at
// the end.
struct Hasher {
  std::vector<std::pair<std::size_t, std::size_t>> runs;  // first column, length
  std::uint64_t missing_from;  // per byte: 0x80 - (the first missing code)
  bool gap_missing;
  Hasher(const std::vector<std::size_t>& columns, GapMode gaps) {
    for (std::size_t i = 0; i < columns.size();) {
      std::size_t j = i + 1;
      while (j < columns.size() && columns[j] == columns[j - 1] + 1) ++j;
      runs.emplace_back(columns[i], j - i);
      i = j;
    }
    gap_missing = gaps == GapMode::Missing;
    missing_from = 0x0101010101010101ULL * (gap_missing ? 0x7c : 0x7b);
  }
  struct State {
    std::uint64_t h[4] = {0x243f6a8885a308d3ULL, 0x13198a2e03707344ULL, 0xa4093822299f31d0ULL,
                          0x082efa98ec4e6c89ULL};
    unsigned lane = 0;
    std::uint64_t part = 0;  // codes gathered one at a time
    unsigned filled = 0;
    void mix(std::uint64_t w) {
      std::uint64_t& x = h[lane];
      lane = (lane + 1) & 3;
      x = (x ^ w) * 0x9e3779b97f4a7c15ULL;
      x ^= x >> 29;
    }
  };
  std::uint64_t operator()(const std::uint8_t* row, std::size_t& missing) const {
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    State s;
    std::size_t miss = 0;
    for (const auto& run : runs) {
      const std::uint8_t* p = row + run.first;
      std::size_t i = 0;
      if (run.second >= 16) {
        for (; i + 8 <= run.second; i += 8) {
          std::uint64_t w;
          std::memcpy(&w, p + i, 8);
          const std::uint64_t flagged = (w + missing_from) & kHigh;
          if (flagged != 0) {
            miss += static_cast<std::size_t>(__builtin_popcountll(flagged));
            // A gap read as missing data: 4 | 5 = 5.
            if (gap_missing) w |= (flagged >> 7) * kMissing;
          }
          s.mix(w);
        }
      }
      for (; i < run.second; ++i) {
        std::uint8_t x = p[i];
        if (x > kT && !(x == kGap && !gap_missing)) {
          x = kMissing;
          ++miss;
        }
        s.part |= std::uint64_t{x} << (8 * s.filled);
        if (++s.filled == 8) {
          s.mix(s.part);
          s.part = 0;
          s.filled = 0;
        }
      }
    }
    s.mix(s.part ^ (std::uint64_t{s.filled} << 60));
    missing = miss;
    std::uint64_t h = s.h[0];
    for (int k = 1; k < 4; ++k) h = (h ^ s.h[k]) * 0xff51afd7ed558ccdULL;
    return h ^ (h >> 32);
  }
};

// The classes of identical rows among `which` (in that order): each row's
// class, numbered in order of first appearance; first[c] is the first row of
// class c.
void identity_classes(const RowsView& v, const std::vector<std::size_t>& which,
                      const std::vector<std::uint64_t>& hash, std::vector<std::size_t>& cls,
                      std::vector<std::size_t>& first) {
  std::unordered_multimap<std::uint64_t, std::size_t> by_hash;  // hash -> class
  by_hash.reserve(which.size());
  for (std::size_t m : which) {
    std::size_t found = first.size();
    const auto range = by_hash.equal_range(hash[m]);
    for (auto it = range.first; it != range.second; ++it)
      if (v.equal(first[it->second], m)) {
        found = it->second;
        break;
      }
    if (found == first.size()) {
      first.push_back(m);
      by_hash.emplace(hash[m], found);
    }
    cls[m] = found;
  }
}

// A sequence or a haplotype's profile over the columns, packed: per word of
// 64 columns a data mask and the bits of each column's code (two bits for
// the four bases, three with the gap a state).
struct Profiles {
  std::size_t words = 0;
  unsigned bits = 2;
  std::vector<std::uint64_t> v;  // [profile][word][data, bit 0, bit 1 (, bit 2)]
  std::size_t stride() const { return words * (1 + bits); }
  std::uint64_t* at(std::size_t p) { return v.data() + p * stride(); }
  std::vector<std::size_t> columns;  // of the alignment
  void pack(const RowsView& rows, std::size_t m, std::uint64_t* out) const {
    std::fill(out, out + stride(), std::uint64_t{0});
    const std::uint8_t* r = rows.row(m);
    const std::size_t k = columns.size();
    for (std::size_t i = 0; i < k; ++i) {
      const std::uint8_t code = rows.norm[r[columns[i]]];
      if (code == kMissing) continue;
      const std::uint64_t bit = std::uint64_t{1} << (i % 64);
      std::uint64_t* w = out + (i / 64) * (1 + bits);
      w[0] |= bit;
      for (unsigned b = 0; b < bits; ++b)
        if (code >> b & 1u) w[1 + b] |= bit;
    }
  }
};

}  // namespace

std::vector<std::size_t> haplotype_classes(const Alignment& alignment,
                                           const std::vector<std::size_t>& members,
                                           const std::vector<std::size_t>& columns, GapMode gaps,
                                           MissingInHaplotypes rule, unsigned threads) {
  const std::size_t n = members.size();
  std::vector<std::size_t> cls(n, 0);
  const RowsView rows(alignment, members, columns, gaps);
  std::vector<std::uint64_t> hash(n);
  std::vector<std::size_t> missing(n, 0);
  const Hasher row_hash(columns, gaps);
  // Rows in slices, one per thread (the caller's for the first, and for any
  // the system would not start).
  if (threads == 0) threads = 1;
  if (static_cast<std::uint64_t>(n) * columns.size() < (std::uint64_t{1} << 20)) threads = 1;
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(n, 1)));
  auto slice = [&](unsigned t) {
    for (std::size_t m = n * t / threads, end = n * (t + 1) / threads; m < end; ++m)
      hash[m] = row_hash(rows.row(m), missing[m]);
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t)
    if (!thread_start::try_start(pool, slice, t)) break;
  thread_start::record(static_cast<int>(threads), static_cast<int>(pool.size()) + 1);
  slice(0);
  for (unsigned t = static_cast<unsigned>(pool.size()) + 1; t < threads; ++t) slice(t);
  for (std::thread& th : pool) th.join();

  std::vector<std::size_t> first;
  if (rule == MissingInHaplotypes::Distinct) {
    // Classes numbered in the order of their code strings, as earlier
    // versions listed them (the haplotype diversity sums the frequencies in
    // that order).
    std::vector<std::size_t> all(n);
    std::iota(all.begin(), all.end(), std::size_t{0});
    identity_classes(rows, all, hash, cls, first);
    std::vector<std::size_t> order(first.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return rows.less(first[a], first[b]); });
    std::vector<std::size_t> rank(first.size());
    for (std::size_t r = 0; r < order.size(); ++r) rank[order[r]] = r;
    for (std::size_t m = 0; m < n; ++m) cls[m] = rank[cls[m]];
    return cls;
  }

  std::vector<std::size_t> complete, order;
  for (std::size_t m = 0; m < n; ++m) (missing[m] == 0 ? complete : order).push_back(m);
  identity_classes(rows, complete, hash, cls, first);
  std::size_t classes = first.size();
  if (order.empty()) return cls;

  std::vector<std::size_t> size(classes, 0);
  for (std::size_t m : complete) ++size[cls[m]];
  // Only a column with two states or more among the members can tell a
  // sequence and a haplotype apart (elsewhere all data agree, and what a
  // profile takes there never matters): the profiles hold those columns.
  Profiles profile;
  {
    const ColumnCensus census = column_census(alignment, members, gaps, threads);
    for (std::size_t c : columns)
      if (__builtin_popcount(census.seen[c]) >= 2) profile.columns.push_back(c);
  }
  profile.words = (profile.columns.size() + 63) / 64;
  profile.bits = gaps == GapMode::State ? 3 : 2;
  const unsigned stride = 1 + profile.bits;
  profile.v.resize((classes + order.size()) * profile.stride());
  for (std::size_t h = 0; h < classes; ++h) profile.pack(rows, first[h], profile.at(h));
  std::vector<std::uint64_t> s(profile.stride());
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return missing[a] < missing[b]; });
  for (std::size_t m : order) {
    profile.pack(rows, m, s.data());
    std::size_t best = classes;
    for (std::size_t h = 0; h < classes; ++h) {
      const std::uint64_t* p = profile.at(h);
      const std::uint64_t* q = s.data();
      bool compatible = true;
      // Equal wherever both have data: no code bit differs there.
      for (std::size_t w = 0; w < profile.words; ++w, p += stride, q += stride) {
        std::uint64_t differ = p[1] ^ q[1];
        for (unsigned b = 2; b < stride; ++b) differ |= p[b] ^ q[b];
        if ((p[0] & q[0] & differ) != 0) {
          compatible = false;
          break;
        }
      }
      if (compatible && (best == classes || size[h] > size[best])) best = h;
    }
    if (best == classes) {
      std::copy(s.begin(), s.end(), profile.at(classes));
      ++classes;
      size.push_back(0);
    } else {
      std::uint64_t* p = profile.at(best);
      const std::uint64_t* q = s.data();
      for (std::size_t w = 0; w < profile.words; ++w, p += stride, q += stride) {
        const std::uint64_t fill = q[0] & ~p[0];
        for (unsigned b = 0; b < stride; ++b) p[b] |= q[b] & fill;
      }
    }
    cls[m] = best;
    ++size[best];
  }
  return cls;
}

}  // namespace mismatch
