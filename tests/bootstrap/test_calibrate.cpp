// The double bootstrap's arithmetic (calibrate_from_rows) on small tables
// whose calibrated levels, bounds and P-value are worked out by hand below,
// and the sides that a search limit, not the data, sets.

#include <gtest/gtest.h>

#include <vector>

#include "taufit/bootstrap/calibrate.h"

namespace {

// 20 replicates, tau = 1, 2, ..., 20 (in a shuffled order), 20 inner
// replicates each; worse = b for replicate b = 0 .. 19.
std::vector<calibration_replicate> table() {
  std::vector<calibration_replicate> rows;
  for (int b = 0; b < 20; ++b) {
    calibration_replicate r;
    r.value[kCalTau] = static_cast<float>((b * 7) % 20 + 1);  // 1 .. 20, each once
    r.value[kCalTheta0] = 1.0f + 0.1f * static_cast<float>(b);
    r.value[kCalTheta1] = 10.0f * static_cast<float>(b + 1);
    r.inner = 20;
    r.inner_attempts = 21;
    r.below[kCalTau] = b < 2 ? 0 : b - 2;  // u: 0, 0, 0, 0.05, ..., 0.85
    // theta0: every u = 0.25 (4 below, 2 equal: (4 + 1) / 20).
    r.below[kCalTheta0] = 4;
    r.equal[kCalTheta0] = 2;
    r.below[kCalTheta1] = b;  // u = b / 20
    r.worse = b;
    rows.push_back(r);
  }
  return rows;
}

TEST(Calibrate, LevelsBoundsAndPValueWorkedOutByHand) {
  bootstrap_settings none;
  const calibration_outcome c = calibrate_from_rows(table(), 5, none);
  ASSERT_TRUE(c.ran);
  EXPECT_EQ(c.replicates, 20);
  EXPECT_EQ(c.replicates_used, 20);
  EXPECT_EQ(c.inner_accepted, 400);
  EXPECT_EQ(c.inner_attempts, 420);
  // P = 5 / 20 = 0.25; p_b = b / 20 <= 0.25 for b = 0 .. 5: 6 of 20.
  EXPECT_DOUBLE_EQ(c.p_value, 0.3);
  ASSERT_EQ(c.levels.size(), 3u);
  // tau, alpha 0.1: sorted u = 0, 0, 0, 0.05, ..., 0.85.  a_L = u[floor(0.05
  // x 20) = 1] = 0 (below 0.05: kept), a_U = u[min(19, floor(0.95 x 20))] =
  // 0.85, raised to 0.95; bounds = sorted tau at 0 and floor(0.95 x 20) =
  // 19: 1 and 20 (the percentile interval is 2 .. 20).
  const calibrated_level& l10 = c.levels[2];
  EXPECT_FLOAT_EQ(l10.alpha, 0.1f);
  EXPECT_DOUBLE_EQ(l10.lower[kCalTau].level, 0.0);
  EXPECT_DOUBLE_EQ(l10.upper[kCalTau].level, 0.95);
  EXPECT_EQ(l10.lower[kCalTau].value, 1.0f);
  EXPECT_EQ(l10.upper[kCalTau].value, 20.0f);
  // theta0: u = 0.25 everywhere, inside the percentile levels, which are
  // kept: alpha 0.1 reads positions floor(0.05 x 20) = 1 and 19 of 1.0, 1.1,
  // ..., 2.9; alpha 0.05 and 0.01 positions 0 and 19.
  EXPECT_FLOAT_EQ(c.levels[2].lower[kCalTheta0].value, 1.1f);
  EXPECT_FLOAT_EQ(c.levels[1].lower[kCalTheta0].value, 1.0f);
  for (const calibrated_level& l : c.levels)
    EXPECT_FLOAT_EQ(l.upper[kCalTheta0].value, 2.9f);
  // theta1: u = 0, 0.05, ..., 0.95.  alpha 0.05: a_L = u[floor(0.5)] = 0,
  // value 10; a_U = u[floor(19.5)] = 0.95, raised to 0.975, value at
  // floor(19.5) = 19: 200.
  const calibrated_level& l05 = c.levels[1];
  EXPECT_EQ(l05.lower[kCalTheta1].value, 10.0f);
  EXPECT_EQ(l05.upper[kCalTheta1].value, 200.0f);
  // No floor, reach or cap: a side is bounded unless it is read at the
  // first or the last of the 20 replicates (an end of their range).
  for (const calibrated_level& l : c.levels)
    for (int k = 0; k < kCalParameters; ++k)
      for (const calibrated_side* side : {&l.lower[k], &l.upper[k]}) {
        const int at = quantile_position(side->level, 20);
        const bool end = at == 0 || at == 19;
        EXPECT_EQ(side->bounded, !end) << l.alpha << " " << k << " " << side->level;
        EXPECT_EQ(side->limit, end ? limit_kind::range_end : limit_kind::none);
      }
  EXPECT_TRUE(c.levels[2].lower[kCalTheta0].bounded);  // position 1
}

TEST(Calibrate, SidesAtTheFloorTheReachOrTheCapAreNotBounded) {
  // theta0 from 1e-7 up (the floor), theta1's upper bounds (200) at the
  // search's reach or at the refine cap.
  std::vector<calibration_replicate> rows = table();
  for (calibration_replicate& r : rows) r.value[kCalTheta0] -= 1.0f - 1e-7f;
  for (calibration_replicate& r : rows) r.below[kCalTheta0] = r.equal[kCalTheta0] = 0;
  bootstrap_settings reach;
  reach.reach[kCalTheta1].reach = 300.0f;
  reach.reach[kCalTheta1].at_reach_from = 180.0f;
  bootstrap_settings cap;
  cap.theta1_cap = 200.0f;
  for (const bootstrap_settings& limits : {reach, cap}) {
    const calibration_outcome c = calibrate_from_rows(rows, 5, limits);
    const calibrated_level& l05 = c.levels[1];
    EXPECT_FALSE(l05.upper[kCalTheta1].bounded);
    EXPECT_EQ(l05.upper[kCalTheta1].limit,
              limits.theta1_cap > 0.0f ? limit_kind::cap : limit_kind::reach);
    EXPECT_EQ(l05.upper[kCalTheta1].value, 200.0f);
    // The smallest of the 20 replicates: an end of their range.
    EXPECT_EQ(l05.lower[kCalTheta1].limit, limit_kind::range_end);
    // Every u of theta0 is 0: the lower bound is the smallest value, ~1e-7.
    EXPECT_FALSE(l05.lower[kCalTheta0].bounded);
    EXPECT_EQ(l05.lower[kCalTheta0].limit, limit_kind::floor);
    EXPECT_LT(l05.lower[kCalTheta0].value, kCalibrationFloor);
    EXPECT_EQ(l05.lower[kCalTau].limit, limit_kind::range_end);
    EXPECT_EQ(l05.upper[kCalTau].limit, limit_kind::range_end);
  }
  // Without limits the floor and the range's ends free a side.
  const calibration_outcome free = calibrate_from_rows(rows, 5, bootstrap_settings());
  EXPECT_EQ(free.levels[1].upper[kCalTheta1].limit, limit_kind::range_end);
  EXPECT_EQ(free.levels[1].lower[kCalTheta0].limit, limit_kind::floor);
}

TEST(Calibrate, ReplicatesWithoutInnerReplicatesAreLeftOut) {
  std::vector<calibration_replicate> rows = table();
  rows[0].inner = 0;  // b = 0: worse 0, u(tau) 0.1
  bootstrap_settings none;
  const calibration_outcome c = calibrate_from_rows(rows, 5, none);
  EXPECT_EQ(c.replicates_used, 19);
  // P: b = 1 .. 5 of the 19 used have worse / 20 <= 5 / 20.
  EXPECT_DOUBLE_EQ(c.p_value, 5.0 / 19.0);
  std::vector<calibration_replicate> none_inner = table();
  for (calibration_replicate& r : none_inner) r.inner = 0;
  EXPECT_FALSE(calibrate_from_rows(none_inner, 5, none).ran);
}

}  // namespace
