// Pairwise differences over packed sequences.
//
// Only columns that can tell pairs apart are packed.  A used column that is
// the same, complete base in all sequences adds one site compared and no
// difference to every pair, so it is counted once.  A used column that is not
// segregating but lacks data in some sequences can add a site compared and
// never a difference: only its mask of sequences with data is packed.
//
// Packing, plane by plane for each sequence: over the segregating columns a
// mask of the columns where it has data, then the bits of each column's code
// (two planes for A, C, G, T; three with the gap a state), then the data
// masks of the other packed columns; each plane padded to a multiple of eight
// words (zeros: no data).  For sequences a and b and one word:
//   shared = data_a & data_b
//   differ = shared & OR over code planes p of (p_a ^ p_b)
//   differences += popcount(differ),  sites compared += popcount(shared)
// (the vector popcount of AVX-512 counts eight words at once where the
// processor has it; the counts are the same on every path).

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <thread>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/cpu_count.h"
#include "mismatch/census.h"
#include "mismatch/mismatch.h"
#include "common/thread_start.h"

namespace mismatch {

namespace {

constexpr std::size_t kLane = 8;  // words of a 512-bit vector

struct Packed {
  std::size_t words = 0;       // words of segregating columns
  std::size_t mask_words = 0;  // words of the data masks of the other packed columns
  unsigned code_bits = 2;
  std::size_t plane = 0;       // words per plane: words padded to a multiple of kLane
  std::size_t mask_plane = 0;  // mask_words padded likewise
  std::size_t columns = 0;     // packed columns (segregating and masks)
  // Rows with data at every packed column: a pair of them shares them all,
  // and only the code planes need be read.
  std::vector<std::uint8_t> complete;
  std::uint64_t* bits = nullptr;  // [sequence][data, code bits..., masks], 64-byte aligned
  std::unique_ptr<std::uint64_t[], void (*)(void*)> storage{nullptr, std::free};
  std::size_t row_size() const { return (1 + code_bits) * plane + mask_plane; }
  std::uint64_t* row(std::size_t i) { return bits + i * row_size(); }
  const std::uint64_t* row(std::size_t i) const { return bits + i * row_size(); }
  void allocate(std::size_t n) {
    plane = (words + kLane - 1) / kLane * kLane;
    mask_plane = (mask_words + kLane - 1) / kLane * kLane;
    const std::size_t bytes = std::max<std::size_t>(n * row_size(), 1) * sizeof(std::uint64_t);
    storage.reset(static_cast<std::uint64_t*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64)));
    if (!storage) throw std::bad_alloc();
    bits = storage.get();  // every word is written by the packing
  }
};

struct PairCounts {
  std::vector<std::uint64_t> histogram;  // by number of differences
  std::uint64_t without_shared = 0;
};

// Rows are counted in blocks: the pairs (i, j) of rows i of the block and
// every later row j, j outer, so that a row j is read once for the block
// (from memory) and the block's rows stay in cache.  Each row i adds its
// pairs in increasing j, as one row at a time would.
constexpr std::size_t kBlock = 8;

// One pair's differences and sites compared (without the constant sites).
inline void add_pair(std::uint64_t diff, std::uint64_t shared, std::size_t constant,
                     PairCounts& counts, double& sum) {
  shared += constant;
  if (shared == 0) {
    ++counts.without_shared;
    return;
  }
  ++counts.histogram[diff];
  sum += static_cast<double>(diff) / static_cast<double>(shared);
}

template <unsigned Bits>
inline void count_block_body(const Packed& p, std::size_t i0, std::size_t n, std::size_t constant,
                             PairCounts& counts, double* diversity) {
  const std::size_t i1 = std::min(n, i0 + kBlock);
  double sum[kBlock] = {};
  for (std::size_t j = i0 + 1; j < n; ++j) {
    const std::uint64_t* b = p.row(j);
    for (std::size_t i = i0; i < i1 && i < j; ++i) {
      const std::uint64_t* a = p.row(i);
      std::uint64_t diff = 0, shared = 0;
      if (p.complete[i] & p.complete[j]) {
        for (std::size_t w = 0; w < p.words; ++w) {
          std::uint64_t differ = a[p.plane + w] ^ b[p.plane + w];
          differ |= a[2 * p.plane + w] ^ b[2 * p.plane + w];
          if (Bits == 3) differ |= a[3 * p.plane + w] ^ b[3 * p.plane + w];
          diff += static_cast<std::uint64_t>(__builtin_popcountll(differ));
        }
        add_pair(diff, p.columns, constant, counts, sum[i - i0]);
        continue;
      }
      for (std::size_t w = 0; w < p.words; ++w) {
        const std::uint64_t both = a[w] & b[w];
        std::uint64_t differ = a[p.plane + w] ^ b[p.plane + w];
        differ |= a[2 * p.plane + w] ^ b[2 * p.plane + w];
        if (Bits == 3) differ |= a[3 * p.plane + w] ^ b[3 * p.plane + w];
        shared += static_cast<std::uint64_t>(__builtin_popcountll(both));
        diff += static_cast<std::uint64_t>(__builtin_popcountll(both & differ));
      }
      const std::uint64_t* am = a + (1 + Bits) * p.plane;
      const std::uint64_t* bm = b + (1 + Bits) * p.plane;
      for (std::size_t w = 0; w < p.mask_words; ++w)
        shared += static_cast<std::uint64_t>(__builtin_popcountll(am[w] & bm[w]));
      add_pair(diff, shared, constant, counts, sum[i - i0]);
    }
  }
  for (std::size_t i = i0; i < i1; ++i) diversity[i] = sum[i - i0];
}

using BlockFunction = void (*)(const Packed&, std::size_t, std::size_t, std::size_t, PairCounts&,
                               double*);

template <unsigned Bits>
void count_block_plain(const Packed& p, std::size_t i0, std::size_t n, std::size_t constant,
                       PairCounts& counts, double* diversity) {
  count_block_body<Bits>(p, i0, n, constant, counts, diversity);
}

#if defined(__x86_64__)
// The same loop compiled for the POPCNT instruction, chosen at run time: the
// portable build would count bits with a library call, several times slower.
template <unsigned Bits>
__attribute__((target("popcnt"))) void count_block_popcnt(const Packed& p, std::size_t i0,
                                                           std::size_t n, std::size_t constant,
                                                           PairCounts& counts, double* diversity) {
  count_block_body<Bits>(p, i0, n, constant, counts, diversity);
}

// The sum of a vector's eight words (GCC 12's _mm512_reduce_add_epi64 warns
// of an uninitialised value of its own).
__attribute__((target("avx512f"))) inline std::uint64_t lane_sum(__m512i v) {
  alignas(64) std::uint64_t t[kLane];
  _mm512_store_si512(t, v);
  return ((t[0] + t[1]) + (t[2] + t[3])) + ((t[4] + t[5]) + (t[6] + t[7]));
}

// Eight words at a time with AVX-512's vector popcount (VPOPCNTDQ); the
// planes are padded with zero words to whole vectors.
template <unsigned Bits>
__attribute__((target("avx512f,avx512vpopcntdq"))) void count_block_avx512(
    const Packed& p, std::size_t i0, std::size_t n, std::size_t constant, PairCounts& counts,
    double* diversity) {
  const std::size_t i1 = std::min(n, i0 + kBlock);
  double sum[kBlock] = {};
  const std::size_t pl = p.plane;
  for (std::size_t j = i0 + 1; j < n; ++j) {
    const std::uint64_t* b = p.row(j);
    for (std::size_t i = i0; i < i1 && i < j; ++i) {
      const std::uint64_t* a = p.row(i);
      if (p.complete[i] & p.complete[j]) {
        __m512i vdiff = _mm512_setzero_si512();
        for (std::size_t w = 0; w < pl; w += kLane) {
          __m512i differ =
              _mm512_xor_si512(_mm512_load_si512(a + pl + w), _mm512_load_si512(b + pl + w));
          differ = _mm512_ternarylogic_epi64(differ, _mm512_load_si512(a + 2 * pl + w),
                                             _mm512_load_si512(b + 2 * pl + w), 0xF6);
          if (Bits == 3)
            differ = _mm512_ternarylogic_epi64(differ, _mm512_load_si512(a + 3 * pl + w),
                                               _mm512_load_si512(b + 3 * pl + w), 0xF6);
          vdiff = _mm512_add_epi64(vdiff, _mm512_popcnt_epi64(differ));
        }
        add_pair(lane_sum(vdiff), p.columns, constant, counts, sum[i - i0]);
        continue;
      }
      __m512i vdiff = _mm512_setzero_si512(), vshared = _mm512_setzero_si512();
      for (std::size_t w = 0; w < pl; w += kLane) {
        const __m512i both =
            _mm512_and_si512(_mm512_load_si512(a + w), _mm512_load_si512(b + w));
        __m512i differ =
            _mm512_xor_si512(_mm512_load_si512(a + pl + w), _mm512_load_si512(b + pl + w));
        // differ | (x ^ y) in one instruction (truth table 0xF6: A | (B ^ C)).
        differ = _mm512_ternarylogic_epi64(differ, _mm512_load_si512(a + 2 * pl + w),
                                           _mm512_load_si512(b + 2 * pl + w), 0xF6);
        if (Bits == 3)
          differ = _mm512_ternarylogic_epi64(differ, _mm512_load_si512(a + 3 * pl + w),
                                             _mm512_load_si512(b + 3 * pl + w), 0xF6);
        vshared = _mm512_add_epi64(vshared, _mm512_popcnt_epi64(both));
        vdiff = _mm512_add_epi64(vdiff, _mm512_popcnt_epi64(_mm512_and_si512(both, differ)));
      }
      const std::uint64_t* am = a + (1 + Bits) * pl;
      const std::uint64_t* bm = b + (1 + Bits) * pl;
      for (std::size_t w = 0; w < p.mask_plane; w += kLane)
        vshared = _mm512_add_epi64(
            vshared, _mm512_popcnt_epi64(_mm512_and_si512(_mm512_load_si512(am + w),
                                                          _mm512_load_si512(bm + w))));
      add_pair(lane_sum(vdiff), lane_sum(vshared), constant, counts, sum[i - i0]);
    }
  }
  for (std::size_t i = i0; i < i1; ++i) diversity[i] = sum[i - i0];
}
#endif

// The columns of one 64-byte piece of a row that are packed, as byte
// positions in the piece (for a byte permutation).
struct Window {
  std::size_t first = 0;  // the piece's first column
  unsigned count = 0;     // packed columns in it
  alignas(64) std::uint8_t at[64] = {};
};

// The pieces holding the given columns (in increasing order).
std::vector<Window> windows_of(const std::vector<std::size_t>& cols) {
  std::vector<Window> out;
  for (std::size_t c : cols) {
    const std::size_t first = c / 64 * 64;
    if (out.empty() || out.back().first != first) {
      out.emplace_back();
      out.back().first = first;
    }
    Window& w = out.back();
    w.at[w.count++] = static_cast<std::uint8_t>(c - first);
  }
  return out;
}

// ORs the low `count` bits of m into a bit plane at bit position at.
inline void append_bits(std::uint64_t* plane, std::size_t at, unsigned count, std::uint64_t m) {
  const std::size_t word = at / 64;
  const unsigned off = static_cast<unsigned>(at % 64);
  plane[word] |= m << off;
  if (off + count > 64) plane[word + 1] |= m >> (64 - off);
}

#if defined(__x86_64__)
// The packed columns of a piece of a row, at the front of a vector.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline __m512i packed_piece(
    const std::uint8_t* row, std::size_t columns, const Window& w) {
  const std::size_t left = columns - w.first;
  const __mmask64 in = left >= 64 ? ~__mmask64{0} : (__mmask64{1} << left) - 1;
  const __m512i v = _mm512_maskz_loadu_epi8(in, row + w.first);
  return _mm512_maskz_permutexvar_epi8(~__mmask64{0}, _mm512_load_si512(w.at), v);
}

// One row packed a piece of 64 sites at a time: AVX-512 VBMI's byte
// permutation takes the packed columns of the piece to its front, and
// comparisons give their data and code bits as masks (the same bits as the
// portable packing).  The row's words are zeroed first; returns the data
// bits set (segregating and masks), for the completeness test.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) std::size_t pack_row_vbmi(
    const std::uint8_t* row, std::size_t columns, const std::vector<Window>& seg,
    const std::vector<Window>& masks, unsigned code_bits, std::uint8_t last_data,
    std::size_t plane, std::size_t mask_plane, std::uint64_t* out) {
  std::fill(out, out + (1 + code_bits) * plane + mask_plane, std::uint64_t{0});
  const __m512i last = _mm512_set1_epi8(static_cast<char>(last_data));
  const __m512i one = _mm512_set1_epi8(1), two = _mm512_set1_epi8(2), four = _mm512_set1_epi8(4);
  std::size_t data_bits = 0;
  std::size_t at = 0;
  for (const Window& w : seg) {
    const __m512i code = packed_piece(row, columns, w);
    const __mmask64 lanes = w.count == 64 ? ~__mmask64{0} : (__mmask64{1} << w.count) - 1;
    const __mmask64 data = _mm512_mask_cmple_epu8_mask(lanes, code, last);
    data_bits += static_cast<std::size_t>(__builtin_popcountll(data));
    append_bits(out, at, w.count, data);
    append_bits(out + plane, at, w.count, _mm512_mask_test_epi8_mask(data, code, one));
    append_bits(out + 2 * plane, at, w.count, _mm512_mask_test_epi8_mask(data, code, two));
    if (code_bits == 3)
      append_bits(out + 3 * plane, at, w.count, _mm512_mask_test_epi8_mask(data, code, four));
    at += w.count;
  }
  std::uint64_t* mask_out = out + (1 + code_bits) * plane;
  at = 0;
  for (const Window& w : masks) {
    const __m512i code = packed_piece(row, columns, w);
    const __mmask64 lanes = w.count == 64 ? ~__mmask64{0} : (__mmask64{1} << w.count) - 1;
    const __mmask64 data = _mm512_mask_cmple_epu8_mask(lanes, code, last);
    data_bits += static_cast<std::size_t>(__builtin_popcountll(data));
    append_bits(mask_out, at, w.count, data);
    at += w.count;
  }
  return data_bits;
}
#endif

bool has_vbmi() {
#if defined(__x86_64__)
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi");
#else
  return false;
#endif
}

template <unsigned Bits>
BlockFunction block_function(bool portable) {
  if (portable) return &count_block_plain<Bits>;
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vpopcntdq"))
    return &count_block_avx512<Bits>;
  if (__builtin_cpu_supports("popcnt")) return &count_block_popcnt<Bits>;
#endif
  return &count_block_plain<Bits>;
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

  unsigned threads = options.threads != 0 ? options.threads : common::usable_cores();
  if (threads == 0) threads = 1;

  // Column census over the members: which states occur, whether two or all
  // sequences have data.
  const ColumnCensus census = column_census(alignment, members, options.gaps, threads);
  std::vector<std::size_t> segregating_columns, mask_columns;
  std::size_t constant = 0;
  for (std::size_t c = 0; c < columns; ++c) {
    const bool used = options.deletion == Deletion::Complete ? !census.missing[c] && n > 0
                                                             : census.two[c] != 0;
    if (!used) continue;
    ++st.sites_used;
    const bool segregating = __builtin_popcount(census.seen[c]) >= 2;
    if (segregating) ++st.segregating_sites;
    if (segregating) segregating_columns.push_back(c);
    else if (census.missing[c]) mask_columns.push_back(c);
    else ++constant;
  }

  // Haplotypes over the sites used, in column order: the same classes as
  // over the packed columns alone (a used column not packed is the same base
  // in every sequence), and mostly runs of consecutive columns, which
  // haplotype_classes reads eight at a time.
  {
    std::vector<std::size_t> used_columns;
    used_columns.reserve(st.sites_used);
    for (std::size_t c = 0; c < columns; ++c)
      if (options.deletion == Deletion::Complete ? !census.missing[c] && n > 0 : census.two[c] != 0)
        used_columns.push_back(c);
    const std::vector<std::size_t> cls =
        haplotype_classes(alignment, members, used_columns, options.gaps, options.haplotypes_missing,
                          threads);
    st.haplotypes = cls.empty() ? 0 : *std::max_element(cls.begin(), cls.end()) + 1;
    st.haplotype_sizes.assign(st.haplotypes, 0);
    for (std::size_t c : cls) ++st.haplotype_sizes[c];
  }

  Packed p;
  p.words = (segregating_columns.size() + 63) / 64;
  p.code_bits = options.gaps == GapMode::State ? 3 : 2;
  p.mask_words = (mask_columns.size() + 63) / 64;
  p.allocate(n);
  // Each word built in registers, every word of a row written (the padding
  // too); rows in slices on the threads.
  const std::uint64_t last_data = options.gaps == GapMode::State ? kGap : kT;
  // (Small samples on one: starting threads would cost more.)
  const unsigned pack_threads =
      n * (segregating_columns.size() + mask_columns.size()) < (std::size_t{1} << 20)
          ? 1u
          : std::max(1u, static_cast<unsigned>(std::min<std::size_t>(threads, n)));
  p.columns = segregating_columns.size() + mask_columns.size();
  p.complete.assign(n, 0);
  // The data mask of a row with data at every column of a word.
  auto full = [](std::size_t k0, std::size_t k1) {
    return k1 <= k0 ? 0 : k1 - k0 == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << (k1 - k0)) - 1;
  };
  const bool vbmi = !options.portable_pair_count && has_vbmi();
  const std::vector<Window> seg_windows = vbmi ? windows_of(segregating_columns) : std::vector<Window>();
  const std::vector<Window> mask_windows = vbmi ? windows_of(mask_columns) : std::vector<Window>();
  auto pack = [&](unsigned t) {
    const std::size_t m0 = n * t / pack_threads, m1 = n * (t + 1) / pack_threads;
    const std::size_t K = segregating_columns.size(), M = mask_columns.size();
    for (std::size_t m = m0; m < m1; ++m) {
      const std::uint8_t* row = alignment.rows[members[m]].data();
      std::uint64_t* out = p.row(m);
#if defined(__x86_64__)
      if (vbmi) {
        p.complete[m] = pack_row_vbmi(row, columns, seg_windows, mask_windows, p.code_bits,
                                      static_cast<std::uint8_t>(last_data), p.plane, p.mask_plane,
                                      out) == K + M;
        continue;
      }
#endif
      bool complete = true;
      for (std::size_t w = 0; w < p.plane; ++w) {
        std::uint64_t d = 0, b0 = 0, b1 = 0, b2 = 0;
        const std::size_t k0 = 64 * w, k1 = std::min(K, k0 + 64);
        for (std::size_t k = k0; k < k1; ++k) {
          const std::uint64_t code = row[segregating_columns[k]];
          const std::uint64_t has = code <= last_data;
          const unsigned j = static_cast<unsigned>(k - k0);
          d |= has << j;
          b0 |= (has & code) << j;
          b1 |= (has & (code >> 1)) << j;
          b2 |= (has & (code >> 2)) << j;
        }
        complete = complete && d == full(k0, k1);
        out[w] = d;
        out[p.plane + w] = b0;
        out[2 * p.plane + w] = b1;
        if (p.code_bits == 3) out[3 * p.plane + w] = b2;
      }
      std::uint64_t* masks = out + (1 + p.code_bits) * p.plane;
      for (std::size_t w = 0; w < p.mask_plane; ++w) {
        std::uint64_t d = 0;
        const std::size_t k0 = 64 * w, k1 = std::min(M, k0 + 64);
        for (std::size_t k = k0; k < k1; ++k)
          d |= std::uint64_t{row[mask_columns[k]] <= last_data} << (k - k0);
        complete = complete && d == full(k0, k1);
        masks[w] = d;
      }
      p.complete[m] = complete;
    }
  };
  on_threads(pack_threads, pack);

  // Blocks of rows (pairs (i, j > i)) are handed out one at a time; each row
  // keeps its own diversity sum and the sums are added in row order, so the
  // result is the same for any number of threads.
  if (n > 1) threads = static_cast<unsigned>(std::min<std::size_t>(threads, (n + kBlock - 1) / kBlock));
  else threads = 1;
  const BlockFunction count_block = p.code_bits == 3 ? block_function<3>(options.portable_pair_count)
                                                     : block_function<2>(options.portable_pair_count);
  const std::size_t blocks = (n + kBlock - 1) / kBlock;
  std::vector<PairCounts> per_thread(threads);
  std::vector<double> row_diversity(n, 0.0);
  std::atomic<std::size_t> next_row{0};
  auto work = [&](unsigned t) {
    PairCounts& counts = per_thread[t];
    counts.histogram.assign(segregating_columns.size() + 1, 0);
    for (;;) {
      const std::size_t b = next_row.fetch_add(1);
      if (b >= blocks) break;
      count_block(p, b * kBlock, n, constant, counts, row_diversity.data());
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
