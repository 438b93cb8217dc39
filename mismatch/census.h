#ifndef MISMATCH_CENSUS_H
#define MISMATCH_CENSUS_H

// Column census of a sample (inside mismatch_lib): which states occur in
// each column and how many of the sequences have data there, as the
// pairwise differences and the neutrality tests read it.

#include <cstddef>
#include <cstdint>
#include <vector>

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

}  // namespace mismatch

#endif
