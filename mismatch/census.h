#ifndef MISMATCH_CENSUS_H
#define MISMATCH_CENSUS_H

// Column census of a sample (inside mismatch_lib): which states occur in
// each column and how many of the sequences have data there, as the
// pairwise differences and the neutrality tests read it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "common/thread_start.h"

#include "mismatch/mismatch.h"

namespace mismatch {

struct ColumnCensus {
  std::vector<std::uint8_t> seen;     // per column, bit s: state s occurs (A, C, G, T, the gap as a state)
  std::vector<std::uint8_t> two;      // nonzero: two or more members have data
  std::vector<std::uint8_t> missing;  // nonzero: some member lacks data
};

// Over the members' rows, on up to `threads` threads (slices of columns;
// the result does not depend on them).
ColumnCensus column_census(const Alignment& alignment, const std::vector<std::size_t>& members,
                           GapMode gaps, unsigned threads);

// f(t) for t = 0 ... threads - 1, each on a thread of its own (the caller's
// for t = 0, and for any the system would not start).
template <class F>
void on_threads(unsigned threads, F& f) {
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t)
    if (!thread_start::try_start(pool, std::ref(f), t)) break;
  thread_start::record(static_cast<int>(threads), static_cast<int>(pool.size()) + 1);
  f(0u);
  for (unsigned t = static_cast<unsigned>(pool.size()) + 1; t < threads; ++t) f(t);
  for (std::thread& th : pool) th.join();
}

}  // namespace mismatch

#endif
