// Statistics of a deme's sampled sequences.
#include <algorithm>
#include <cstdint>
#include <iostream>
#include <vector>

#include "common/status.h"
#include "taufit/simulator/deme.h"

namespace {

// A float counter incremented by 1 stops growing at 2^24; counting in
// integers and converting the saturated total gives the same value.
float float_count(long long c) {
  const long long kFloatIntLimit = 16777216;
  return static_cast<float>(c < kFloatIntLimit ? c : kFloatIntLimit);
}

// Sites (indices) at which some sample differs from the first one.
std::vector<int> polymorphic_sites(const TListNode& samples, int n, int sites) {
  std::vector<unsigned char> differs(static_cast<std::size_t>(sites), 0);
  const std::int32_t* first = samples.list[0]->sequence->data;
  for (int j = 1; j < n; ++j) {
    const std::int32_t* seq = samples.list[j]->sequence->data;
    for (int s = 0; s < sites; ++s) differs[s] |= static_cast<unsigned char>(seq[s] != first[s]);
  }
  std::vector<int> poly;
  for (int s = 0; s < sites; ++s) {
    if (differs[s]) poly.push_back(s);
  }
  return poly;
}

// Number of set bits of a word (portable: no dependence on a hardware
// population count).
inline int bits_set(std::uint64_t y) {
  y = y - ((y >> 1) & 0x5555555555555555ULL);
  y = (y & 0x3333333333333333ULL) + ((y >> 2) & 0x3333333333333333ULL);
  y = (y + (y >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return static_cast<int>((y * 0x0101010101010101ULL) >> 56);
}

// Adds the differences of every pair of the n packed rows of W word pairs
// to counts (below counts.size()); returns the number of pairs.  A row
// holds 64 sites per word pair: the low bits of their states, then the
// high bits; a site differs when either bit does.  The counts are whole
// numbers, so the processor's population count gives the same ones as
// bits_set.
template <bool kHardwareCount>
inline __attribute__((always_inline)) long long count_packed_pairs(const std::uint64_t* packed, int n,
                                                                   std::size_t W,
                                                                   std::vector<long long>& counts) {
  const int classes = static_cast<int>(counts.size());
  long long pairs = 0;
  // Pairs tile by tile, rows j of one block against rows k of an earlier
  // or the same block, so that both blocks stay in the cache (about 64 KB
  // each) while all their pairs are compared; the counts do not depend on
  // the order of the pairs.
  const int block = static_cast<int>(std::max<std::size_t>(8, 4096 / (W > 0 ? W : 1)));
  for (int j0 = 0; j0 < n; j0 += block) {
    const int j1 = std::min(n, j0 + block);
    for (int k0 = 0; k0 <= j0; k0 += block) {
      for (int j = j0; j < j1; ++j) {
        const std::uint64_t* b = packed + static_cast<std::size_t>(j) * 2 * W;
        const int k1 = std::min(j, k0 + block);
        for (int k = k0; k < k1; ++k) {
          ++pairs;
          const std::uint64_t* a = packed + static_cast<std::size_t>(k) * 2 * W;
          int d = 0;
          for (std::size_t w = 0; w < 2 * W; w += 2) {
            const std::uint64_t y = (a[w] ^ b[w]) | (a[w + 1] ^ b[w + 1]);
            d += kHardwareCount ? __builtin_popcountll(y) : bits_set(y);
          }
          if (d < classes) ++counts[d];
        }
      }
    }
  }
  return pairs;
}

#if defined(__GNUC__) && defined(__x86_64__)
// The same loop with the processor's population count, where it has one.
__attribute__((target("popcnt"))) long long count_packed_pairs_popcnt(const std::uint64_t* packed, int n,
                                                                      std::size_t W,
                                                                      std::vector<long long>& counts) {
  return count_packed_pairs<true>(packed, n, W, counts);
}
#endif

// Adds each pair's number of differences to counts (pairs differing at
// counts.size() sites or more are left out); returns the number of pairs.
// States 0 to 3 are packed as two bit planes, 64 sites per pair of words,
// so that 64 sites are compared at once; other states are compared one by
// one.
long long count_pair_differences(const TListNode& samples, int n, const std::vector<int>& poly,
                                 std::vector<long long>& counts) {
  const std::size_t S = poly.size();
  const int classes = static_cast<int>(counts.size());
  bool two_bits = true;
  for (int j = 0; j < n && two_bits; ++j) {
    const std::int32_t* seq = samples.list[j]->sequence->data;
    for (std::size_t k = 0; k < S; ++k) {
      if (seq[poly[k]] < 0 || seq[poly[k]] > 3) {
        two_bits = false;
        break;
      }
    }
  }
  long long pairs = 0;
  if (two_bits) {
    const std::size_t W = (S + 63) / 64;
    std::vector<std::uint64_t> packed(static_cast<std::size_t>(n) * 2 * W, 0);
    for (int j = 0; j < n; ++j) {
      const std::int32_t* seq = samples.list[j]->sequence->data;
      std::uint64_t* row = packed.data() + static_cast<std::size_t>(j) * 2 * W;
      for (std::size_t k = 0; k < S; ++k) {
        const std::uint64_t state = static_cast<std::uint64_t>(seq[poly[k]]);
        row[2 * (k / 64)] |= (state & 1) << (k % 64);
        row[2 * (k / 64) + 1] |= (state >> 1) << (k % 64);
      }
    }
#if defined(__GNUC__) && defined(__x86_64__)
    if (__builtin_cpu_supports("popcnt")) return count_packed_pairs_popcnt(packed.data(), n, W, counts);
#endif
    return count_packed_pairs<false>(packed.data(), n, W, counts);
  }
  std::vector<std::int32_t> packed(static_cast<std::size_t>(n) * S);
  for (int j = 0; j < n; ++j) {
    const std::int32_t* seq = samples.list[j]->sequence->data;
    for (std::size_t k = 0; k < S; ++k) packed[static_cast<std::size_t>(j) * S + k] = seq[poly[k]];
  }
  for (int j = 0; j < n; ++j) {
    const std::int32_t* b = packed.data() + static_cast<std::size_t>(j) * S;
    for (int k = 0; k < j; ++k) {
      ++pairs;
      const std::int32_t* a = packed.data() + static_cast<std::size_t>(k) * S;
      int d = 0;
      for (std::size_t m = 0; m < S; ++m) d += a[m] != b[m];
      if (d < classes) ++counts[d];
    }
  }
  return pairs;
}

}  // namespace

int TDeme::first_sample_sites() const {
  if (sample_size <= 0 || !samples.list || samples.allocated < 1 || !samples.list[0]) return 0;
  return samples.list[0]->site_count;
}

bool TDeme::samples_have_sequences(int sites) const {
  if (sample_size <= 0) return true;
  if (!samples.list || samples.allocated < sample_size) return false;
  for (int j = 0; j < sample_size; ++j) {
    const TNode* node = samples.list[j];
    if (!node || node->site_count != sites) return false;
    if (sites > 0 && (!node->sequence || !node->sequence->data || node->sequence->capacity < sites)) {
      return false;
    }
  }
  return true;
}

int TDeme::mismatch_distribution(float* x, float* freq, int n, int L) {
  if (sample_size != n) {
    note() << "Problem with population sample size in simulation" << "\n";
    return 0;
  }
  const int sites = first_sample_sites();
  if (!samples_have_sequences(sites)) return 0;
  for (int i = 1; i <= L - 1; ++i) {
    x[i] = static_cast<float>(i - 1);
    freq[i] = 0.0f;
  }

  // Only the polymorphic sites can make two sequences differ: compare a
  // compact copy of those columns.
  const std::vector<int> poly = sites > 0 ? polymorphic_sites(samples, n, sites) : std::vector<int>();
  const int classes = L - 1 > 0 ? L - 1 : 0;
  std::vector<long long> counts(static_cast<std::size_t>(classes), 0);
  const long long pairs = count_pair_differences(samples, n, poly, counts);
  // A single sequence has no pair: its frequencies stay 0.
  if (pairs == 0) return 1;
  const float total = static_cast<float>(pairs);
  for (int i = 1; i <= classes; ++i) freq[i] = float_count(counts[i - 1]) / total;
  return 1;
}

int TDeme::count_polymorphic_sites() {
  const int sites = first_sample_sites();
  if (sample_size <= 0 || sites <= 0 || !samples_have_sequences(sites)) return 0;
  return static_cast<int>(polymorphic_sites(samples, sample_size, sites).size());
}
