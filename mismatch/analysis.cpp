// Pairwise differences over packed sequences.
//
// Only columns that can tell pairs apart are packed.  A used column that is
// the same, complete base in all sequences adds one site compared and no
// difference to every pair, so it is counted once.  A used column that is not
// segregating but lacks data in some sequences can add a site compared and
// never a difference: only its mask of sequences with data is packed.
//
// Packing, for each sequence: for each 64-column word of the segregating
// columns, a mask of the columns where it has data, then one bit set per
// state (A, C, G, T, and the gap when it is a state); then the data masks of
// the other packed columns.  For sequences a and b and one word:
//   shared = data_a & data_b
//   same   = OR over states s of (s_a & s_b)        (a subset of shared)
//   differences += popcount(shared ^ same),  sites compared += popcount(shared)

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "common/cpu_count.h"
#include "mismatch/mismatch.h"
#include "common/thread_start.h"

namespace mismatch {

namespace {

struct Packed {
  std::size_t words = 0;       // words of segregating columns
  unsigned stride = 0;         // 64-bit values per such word: data mask + state planes
  std::size_t mask_words = 0;  // words of the data masks of the other packed columns
  std::vector<std::uint64_t> bits;  // [sequence][word][data, A, C, G, T (, gap)] [mask word]
  std::size_t row_size() const { return words * stride + mask_words; }
  std::uint64_t* row(std::size_t i) { return bits.data() + i * row_size(); }
  const std::uint64_t* row(std::size_t i) const { return bits.data() + i * row_size(); }
};

struct PairCounts {
  std::vector<std::uint64_t> histogram;  // by number of differences
  std::uint64_t without_shared = 0;
};

template <unsigned States>
inline void count_row_body(const Packed& p, std::size_t i, std::size_t n, std::size_t constant,
                           PairCounts& counts, double& diversity) {
  constexpr unsigned S = States + 1;
  const std::uint64_t* a0 = p.row(i);
  double sum = 0;
  for (std::size_t j = i + 1; j < n; ++j) {
    const std::uint64_t* a = a0;
    const std::uint64_t* b = p.row(j);
    std::uint64_t diff = 0, shared = 0;
    for (std::size_t w = 0; w < p.words; ++w, a += S, b += S) {
      const std::uint64_t both = a[0] & b[0];
      std::uint64_t same = (a[1] & b[1]) | (a[2] & b[2]) | (a[3] & b[3]) | (a[4] & b[4]);
      if (States == 5) same |= a[S - 1] & b[S - 1];
      shared += static_cast<std::uint64_t>(__builtin_popcountll(both));
      diff += static_cast<std::uint64_t>(__builtin_popcountll(both ^ same));
    }
    for (std::size_t w = 0; w < p.mask_words; ++w)
      shared += static_cast<std::uint64_t>(__builtin_popcountll(a[w] & b[w]));
    shared += constant;
    if (shared == 0) {
      ++counts.without_shared;
      continue;
    }
    ++counts.histogram[diff];
    sum += static_cast<double>(diff) / static_cast<double>(shared);
  }
  diversity = sum;
}

using RowFunction = void (*)(const Packed&, std::size_t, std::size_t, std::size_t, PairCounts&,
                             double&);

template <unsigned States>
void count_row_plain(const Packed& p, std::size_t i, std::size_t n, std::size_t constant,
                     PairCounts& counts, double& diversity) {
  count_row_body<States>(p, i, n, constant, counts, diversity);
}

#if defined(__x86_64__) || defined(__i386__)
// The same loop compiled for the POPCNT instruction, chosen at run time: the
// portable build would count bits with a library call, several times slower.
template <unsigned States>
__attribute__((target("popcnt"))) void count_row_popcnt(const Packed& p, std::size_t i,
                                                         std::size_t n, std::size_t constant,
                                                         PairCounts& counts, double& diversity) {
  count_row_body<States>(p, i, n, constant, counts, diversity);
}
#endif

template <unsigned States>
RowFunction row_function() {
#if defined(__x86_64__) || defined(__i386__)
  if (__builtin_cpu_supports("popcnt")) return &count_row_popcnt<States>;
#endif
  return &count_row_plain<States>;
}

bool has_data(std::uint8_t code, GapMode gaps) {
  return code <= kT || (code == kGap && gaps == GapMode::State);
}

// The run of gaps and missing data at each end of a row: a sequence that
// starts late or ends early was not read there, whatever symbol marks it.
bool has_terminal_gap(const std::vector<std::uint8_t>& row) {
  for (auto it = row.begin(); it != row.end() && *it >= kGap; ++it)
    if (*it == kGap) return true;
  for (auto it = row.rbegin(); it != row.rend() && *it >= kGap; ++it)
    if (*it == kGap) return true;
  return false;
}

void terminal_gaps_to_missing(std::vector<std::uint8_t>& row) {
  for (auto it = row.begin(); it != row.end() && *it >= kGap; ++it) *it = kMissing;
  for (auto it = row.rbegin(); it != row.rend() && *it >= kGap; ++it) *it = kMissing;
}

}  // namespace

SampleStatistics analyse(const Alignment& alignment, const std::vector<std::size_t>& members,
                         const AnalysisOptions& options) {
  if (options.gaps == GapMode::State && !options.terminal_gaps_are_states) {
    bool any = false;
    for (std::size_t i : members) any = any || has_terminal_gap(alignment.rows[i]);
    if (any) {
      Alignment inner;
      inner.rows = alignment.rows;
      for (std::size_t i : members) terminal_gaps_to_missing(inner.rows[i]);
      AnalysisOptions as_states = options;
      as_states.terminal_gaps_are_states = true;
      return analyse(inner, members, as_states);
    }
  }
  SampleStatistics st;
  const std::size_t n = members.size();
  const std::size_t columns = alignment.columns();
  st.sequences = n;
  st.columns = columns;

  // Column census over the members: which states occur, how many sequences
  // have data.  Row by row, so that memory is read in order.
  std::vector<std::uint8_t> seen(columns, 0);
  std::vector<std::uint32_t> with_data(columns, 0);
  for (std::size_t i : members) {
    const std::vector<std::uint8_t>& row = alignment.rows[i];
    for (std::size_t c = 0; c < columns; ++c) {
      const std::uint8_t code = row[c];
      if (has_data(code, options.gaps)) {
        seen[c] |= static_cast<std::uint8_t>(1u << code);
        ++with_data[c];
      }
    }
  }
  std::vector<std::size_t> segregating_columns, mask_columns;
  std::size_t constant = 0;
  for (std::size_t c = 0; c < columns; ++c) {
    const bool used = options.deletion == Deletion::Complete ? with_data[c] == n && n > 0
                                                             : with_data[c] >= 2;
    if (!used) continue;
    ++st.sites_used;
    const bool segregating = __builtin_popcount(seen[c]) >= 2;
    if (segregating) ++st.segregating_sites;
    if (segregating) segregating_columns.push_back(c);
    else if (with_data[c] < n) mask_columns.push_back(c);
    else ++constant;
  }

  // Haplotypes: the used columns not packed are equal in every sequence.
  std::vector<std::size_t> packed_columns = segregating_columns;
  packed_columns.insert(packed_columns.end(), mask_columns.begin(), mask_columns.end());
  {
    const std::vector<std::size_t> cls =
        haplotype_classes(alignment, members, packed_columns, options.gaps, options.haplotypes_missing);
    st.haplotypes = cls.empty() ? 0 : *std::max_element(cls.begin(), cls.end()) + 1;
  }

  const unsigned states = options.gaps == GapMode::State ? 5 : 4;
  Packed p;
  p.words = (segregating_columns.size() + 63) / 64;
  p.stride = states + 1;
  p.mask_words = (mask_columns.size() + 63) / 64;
  p.bits.assign(n * p.row_size(), 0);
  for (std::size_t m = 0; m < n; ++m) {
    const std::vector<std::uint8_t>& row = alignment.rows[members[m]];
    std::uint64_t* out = p.row(m);
    for (std::size_t k = 0; k < segregating_columns.size(); ++k) {
      const std::uint8_t code = row[segregating_columns[k]];
      if (!has_data(code, options.gaps)) continue;
      std::uint64_t* word = out + (k / 64) * p.stride;
      const std::uint64_t bit = std::uint64_t{1} << (k % 64);
      word[0] |= bit;
      word[1 + code] |= bit;
    }
    std::uint64_t* masks = out + p.words * p.stride;
    for (std::size_t k = 0; k < mask_columns.size(); ++k)
      if (has_data(row[mask_columns[k]], options.gaps)) masks[k / 64] |= std::uint64_t{1} << (k % 64);
  }

  // Rows of pairs (i, j > i) are handed out one at a time; each row keeps its
  // own diversity sum and the sums are added in row order, so the result is
  // the same for any number of threads.
  unsigned threads = options.threads != 0 ? options.threads : common::usable_cores();
  if (threads == 0) threads = 1;
  if (n > 1) threads = static_cast<unsigned>(std::min<std::size_t>(threads, n - 1));
  else threads = 1;
  const RowFunction count_row = states == 5 ? row_function<5>() : row_function<4>();
  std::vector<PairCounts> per_thread(threads);
  std::vector<double> row_diversity(n, 0.0);
  std::atomic<std::size_t> next_row{0};
  auto work = [&](unsigned t) {
    PairCounts& counts = per_thread[t];
    counts.histogram.assign(segregating_columns.size() + 1, 0);
    for (;;) {
      const std::size_t i = next_row.fetch_add(1);
      if (i + 1 >= n) break;
      count_row(p, i, n, constant, counts, row_diversity[i]);
    }
  };
  if (threads == 1) {
    work(0);
  } else {
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
      if (!thread_start::try_start(pool, work, t)) break;
    thread_start::record(static_cast<int>(threads), static_cast<int>(std::max<std::size_t>(pool.size(), 1)));
    if (pool.empty()) work(0);
    for (std::thread& th : pool) th.join();
  }

  std::vector<std::uint64_t> histogram(segregating_columns.size() + 1, 0);
  for (const PairCounts& c : per_thread) {
    st.pairs_without_shared_sites += c.without_shared;
    for (std::size_t k = 0; k < c.histogram.size(); ++k) histogram[k] += c.histogram[k];
  }
  std::size_t last = histogram.size();
  while (last > 0 && histogram[last - 1] == 0) --last;
  histogram.resize(last);
  st.distribution = std::move(histogram);
  for (std::uint64_t count : st.distribution) st.pairs += count;

  if (st.pairs > 0) {
    const double pairs = static_cast<double>(st.pairs);
    double sum = 0;
    for (std::size_t k = 0; k < st.distribution.size(); ++k)
      sum += static_cast<double>(k) * static_cast<double>(st.distribution[k]);
    st.mean = sum / pairs;
    double squares = 0;
    for (std::size_t k = 0; k < st.distribution.size(); ++k) {
      const double dev = static_cast<double>(k) - st.mean;
      squares += dev * dev * static_cast<double>(st.distribution[k]);
    }
    st.variance = squares / pairs;
    double diversity = 0;
    for (double d : row_diversity) diversity += d;
    st.nucleotide_diversity = diversity / pairs;
  }
  return st;
}

}  // namespace mismatch
