#include "numeric/square_table.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "numeric/int_range.h"

namespace {

// A block source whose n-th request fails; counts the blocks it handed out
// and the ones still alive through a global tally.
int requests_left = 0;
int live_blocks = 0;
struct FailingSource {
  template <class T>
  static T* block(std::size_t n) {
    if (--requests_left == 0) return nullptr;
    ++live_blocks;
    return new T[n]();
  }
};

TEST(SquareTable, ZeroedRowsAndSafeRelease) {
  double** t = square_table::allocate<double>(4);
  ASSERT_NE(t, nullptr);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(t[i][j], 0.0);
  square_table::release(t, 4);
  EXPECT_EQ(t, nullptr);
  square_table::release(t, 4);
  EXPECT_EQ(square_table::allocate<float>(0), nullptr);
  EXPECT_EQ(square_table::allocate<float>(-3), nullptr);
}

// Failing at the row array or at any row gives null after freeing the
// blocks obtained before (LeakSanitizer checks that in the Sanitize build).
TEST(SquareTable, FailureAtAnyBlockGivesNull) {
  for (int fail_at = 1; fail_at <= 4; ++fail_at) {
    requests_left = fail_at;
    live_blocks = 0;
    float** t = square_table::allocate<float, FailingSource>(3);
    EXPECT_EQ(t, nullptr) << fail_at;
    EXPECT_EQ(live_blocks, fail_at - 1) << fail_at;
  }
  requests_left = 5;
  float** t = square_table::allocate<float, FailingSource>(3);
  ASSERT_NE(t, nullptr);
  square_table::release(t, 3);
}

TEST(ClampToInt, Cases) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(clamp_to_int(nan), 0);
  EXPECT_EQ(clamp_to_int(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(clamp_to_int(2.9), 2);
  EXPECT_EQ(clamp_to_int(-2.9), -2);
  EXPECT_EQ(clamp_to_int(1e300), INT_MAX);
  EXPECT_EQ(clamp_to_int(-1e300), INT_MIN);
  EXPECT_EQ(clamp_to_int(static_cast<double>(INT_MAX)), INT_MAX);
  EXPECT_EQ(clamp_to_int(3e9f), INT_MAX);
  EXPECT_EQ(clamp_to_int(2147483520.0f), 2147483520);  // largest float below 2^31
  EXPECT_EQ(clamp_to_int(-std::numeric_limits<float>::infinity()), INT_MIN);
  EXPECT_EQ(clamp_to_int(5000000000L), INT_MAX);
  EXPECT_EQ(clamp_to_int(-5000000000L), INT_MIN);
  EXPECT_EQ(clamp_to_int(-17L), -17);
  EXPECT_EQ(clamp_to_int(3.5L), 3);
}

}  // namespace
