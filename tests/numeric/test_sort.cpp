#include "numeric/sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "numeric/deviates.h"

namespace {

// Sorts the inner part of a guarded buffer, so a read or write outside
// a[l .. r] shows up in the guards (and under AddressSanitizer).
void check_sort(std::vector<float> v) {
  std::vector<float> expected = v;
  std::sort(expected.begin(), expected.end());
  std::vector<float> buf;
  buf.push_back(-1e30f);
  buf.insert(buf.end(), v.begin(), v.end());
  buf.push_back(-1e30f);
  if (!v.empty()) quicksort(1, static_cast<int>(v.size()), buf.data());
  EXPECT_EQ(buf.front(), -1e30f);
  EXPECT_EQ(buf.back(), -1e30f);
  EXPECT_EQ(std::vector<float>(buf.begin() + 1, buf.end() - 1), expected);
}

TEST(Quicksort, Cases) {
  check_sort({});
  check_sort({1});
  check_sort({2, 1});
  check_sort({5, 4, 3, 2, 1});
  check_sort({3, 9, 7, 0.5f});          // last element is the unique minimum
  check_sort({4, 4, 4, 4, 4, 4});       // all equal
  check_sort({1, 2, 3, 4, 5, 6, 7, 8}); // already sorted
  check_sort({0, 1, 0, 1, 0, 1, 0});
}

TEST(Quicksort, LargeRandomAndSortedInputs) {
  long idum = -3;
  std::vector<float> v(200000);
  for (auto& x : v) x = static_cast<float>(ran3(&idum));
  check_sort(v);
  // Sorted input is the partition sort's worst case (quadratic time); the
  // stack must still stay shallow.
  v.resize(20000);
  std::sort(v.begin(), v.end());
  check_sort(v);
}

}  // namespace
