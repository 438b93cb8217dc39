// The column census (census.h): each row read once, in order, with 64
// columns at a time where the processor has AVX-512.

#include "mismatch/census.h"

#include <algorithm>
#include <thread>

#include "common/thread_start.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace mismatch {

namespace {

// bit_of[code]: the state's bit for a code with data, 0 for missing data.
struct Tables {
  // Aligned to 64 bytes because census_avx512 loads the whole table with _mm512_load_si512, which
  // faults on an unaligned address.
  alignas(64) std::uint8_t bit_of[64];
};

Tables tables_for(GapMode gaps) {
  Tables t{};
  for (unsigned lane = 0; lane < 4; ++lane)  // one 16-entry table per 128-bit lane
    for (unsigned code = 0; code < 16; ++code) {
      std::uint8_t b = 0;
      // Codes up to kT get a bit each, so code 2 gives 1 << 2 = 4; the gap gets one only under
      // GapMode::State. Other codes keep 0, which both scans read as missing data.
      if (code <= kT || (code == kGap && gaps == GapMode::State)) b = static_cast<std::uint8_t>(1u << code);
      t.bit_of[16 * lane + code] = b;
    }
  return t;
}

// Works on columns [c0, c1) with |=, so out must already be sized and zeroed, as column_census
// leaves it. Calls on disjoint ranges touch different bytes and can run at the same time.
void census_plain(const std::vector<const std::uint8_t*>& rows, std::size_t c0, std::size_t c1,
                  const Tables& t, ColumnCensus& out) {
  std::uint8_t *seen = out.seen.data(), *two = out.two.data(), *missing = out.missing.data();
  std::vector<std::uint8_t> once(c1 - c0, 0);
  for (const std::uint8_t* row : rows)
    for (std::size_t c = c0; c < c1; ++c) {
      const std::uint8_t b = t.bit_of[row[c] & 15];
      const std::uint8_t d = b != 0;
      seen[c] |= b;
      // two is updated before once: a column is marked in two only if an earlier row had data
      // there. Swapping the two lines would mark it at the first row with data.
      two[c] |= once[c - c0] & d;
      once[c - c0] |= d;
      missing[c] |= d ^ 1;
    }
}

#if defined(__x86_64__)
// Compiled for AVX-512 through its target attribute, so it must be reached only after the
// processor check in column_census.
__attribute__((target("avx512f,avx512bw"))) void census_avx512(
    const std::vector<const std::uint8_t*>& rows, std::size_t c0, std::size_t c1, const Tables& t,
    ColumnCensus& out) {
  const __m512i table = _mm512_load_si512(t.bit_of);
  const __m512i fifteen = _mm512_set1_epi8(15);
  std::size_t c = c0;
  // 256 columns at a time: the running census stays in registers.
  for (; c + 256 <= c1; c += 256) {
    __m512i seen[4];
    __mmask64 once[4], two[4], miss[4];
    for (int k = 0; k < 4; ++k) {
      seen[k] = _mm512_setzero_si512();
      once[k] = two[k] = miss[k] = 0;
    }
    for (const std::uint8_t* row : rows)
      for (int k = 0; k < 4; ++k) {
        const __m512i code = _mm512_and_si512(_mm512_loadu_si512(row + c + 64 * k), fifteen);
        // The shuffle looks up within each 128-bit lane, hence the fourfold table.
        const __m512i b = _mm512_shuffle_epi8(table, code);
        const __mmask64 d = _mm512_test_epi8_mask(b, b);
        seen[k] = _mm512_or_si512(seen[k], b);
        two[k] |= once[k] & d;
        once[k] |= d;
        miss[k] |= ~d;
      }
    for (int k = 0; k < 4; ++k) {
      const std::size_t at = c + 64 * static_cast<std::size_t>(k);
      _mm512_storeu_si512(out.seen.data() + at, seen[k]);
      // movm spreads each mask bit to a byte 0xFF where census_plain stores 1; readers may test
      // only for nonzero.
      _mm512_storeu_si512(out.two.data() + at, _mm512_movm_epi8(two[k]));
      _mm512_storeu_si512(out.missing.data() + at, _mm512_movm_epi8(miss[k]));
    }
  }
  // Up to 255 columns remain after the blocks.
  if (c < c1) census_plain(rows, c, c1, t, out);
}
#endif

}  // namespace

ColumnCensus column_census(const Alignment& alignment, const std::vector<std::size_t>& members,
                           GapMode gaps, unsigned threads) {
  const std::size_t columns = alignment.columns();
  ColumnCensus out;
  out.seen.assign(columns, 0);
  out.two.assign(columns, 0);
  out.missing.assign(columns, 0);
  std::vector<const std::uint8_t*> rows;
  rows.reserve(members.size());
  for (std::size_t i : members) rows.push_back(alignment.rows[i].data());
  const Tables t = tables_for(gaps);
  auto slice = [&](std::size_t c0, std::size_t c1) {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) {
      census_avx512(rows, c0, c1, t, out);
      return;
    }
#endif
    census_plain(rows, c0, c1, t, out);
  };
  // Slices of whole 256-column blocks, one per thread.
  const std::size_t blocks = (columns + 255) / 256;
  if (threads == 0) threads = 1;
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(blocks, 1)));
  if (threads <= 1 || rows.size() * columns < (std::size_t{1} << 20)) {
    slice(0, columns);
    return out;
  }
  auto work = [&](unsigned w) {
    // Integer division shares the blocks without gap or overlap: 10 blocks on 4 threads give 0-2,
    // 2-5, 5-7 and 7-10, ends excluded.
    const std::size_t b0 = blocks * w / threads, b1 = blocks * (w + 1) / threads;
    slice(std::min(columns, b0 * 256), std::min(columns, b1 * 256));
  };
  std::vector<std::thread> pool;
  for (unsigned w = 1; w < threads; ++w)
    if (!thread_start::try_start(pool, work, w)) break;
  // What could not start runs here, in turn.
  work(0);
  // Slice 0 ran above and slices 1 to pool.size() have threads, so this picks up from the next
  // one.
  for (unsigned w = static_cast<unsigned>(pool.size()) + 1; w < threads; ++w) work(w);
  thread_start::record(static_cast<int>(threads), static_cast<int>(pool.size()) + 1);
  for (std::thread& th : pool) th.join();
  return out;
}

}  // namespace mismatch
