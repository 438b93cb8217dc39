// The coalescent simulator against the moments of the standard neutral
// model, the test statistics' variances against the simulator, and the
// P-values' independence from the thread count.  Fixed seeds; tolerances of
// four standard errors estimated from the replicates.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "neutrality/neutrality.h"

namespace {

struct Moments {
  double sum = 0, squares = 0;
  std::size_t count = 0;
  void add(double x) {
    sum += x;
    squares += x * x;
    ++count;
  }
  double mean() const { return sum / static_cast<double>(count); }
  double se() const {
    const double m = mean();
    const double var = (squares / static_cast<double>(count) - m * m) * static_cast<double>(count) /
                       static_cast<double>(count - 1);
    return std::sqrt(var / static_cast<double>(count));
  }
};

double mean_differences(const neutrality::Sites& s) {
  double k = 0;
  for (std::uint32_t m : s.carriers) k += static_cast<double>(m) * static_cast<double>(s.n - m);
  return k / (static_cast<double>(s.n) * static_cast<double>(s.n - 1) / 2);
}

TEST(NeutralitySimulation, ThetaSamplesHaveTheNeutralMoments) {
  // Watterson (1975): E[S] = theta a1, Var S = theta a1 + theta^2 a2;
  // Tajima (1983): E[k] = theta; Ewens (1972): E[K] = sum theta / (theta + i).
  const std::size_t n = 12;
  const double theta = 4.0;
  const std::size_t reps = 20000;
  Moments s, s_var, k, haplotypes;
  const double a1 = neutrality::harmonic1(n), a2 = neutrality::harmonic2(n);
  for (std::size_t r = 0; r < reps; ++r) {
    neutrality::Rng rng = neutrality::replicate_rng(7, 0, r);
    const neutrality::Sites x = neutrality::simulate_theta(n, theta, rng);
    const double segregating = static_cast<double>(x.carriers.size());
    s.add(segregating);
    s_var.add((segregating - theta * a1) * (segregating - theta * a1));
    k.add(mean_differences(x));
    haplotypes.add(static_cast<double>(x.haplotypes));
  }
  double expected_k = 0;
  for (std::size_t i = 0; i < n; ++i) expected_k += theta / (theta + static_cast<double>(i));
  EXPECT_NEAR(s.mean(), theta * a1, 4 * s.se());
  EXPECT_NEAR(s_var.mean(), theta * a1 + theta * theta * a2, 4 * s_var.se());
  EXPECT_NEAR(k.mean(), theta, 4 * k.se());
  EXPECT_NEAR(haplotypes.mean(), expected_k, 4 * haplotypes.se());
}

TEST(NeutralitySimulation, TestNumeratorsHaveTheVariancesOfTheirDenominators) {
  // Each test divides a difference of two estimates of theta by an estimate
  // of its standard deviation: under the neutral model the numerator has mean
  // 0 and E[numerator^2] = E[denominator^2].  A wrong coefficient in the
  // variances (such as those Simonsen et al. 1995 corrected) breaks this.
  const std::size_t n = 10, reps = 40000;
  const double theta = 5.0;
  const double a1 = neutrality::harmonic1(n);
  const double nn = static_cast<double>(n);
  const neutrality::EwensTable table(n);
  // statistic = numerator / denominator and the denominator depends on S
  // only: learn it from the samples whose numerator is not 0.
  struct Sample {
    double s, d, ds, fs;
  };
  std::vector<Sample> samples;
  std::vector<double> d_den(200, NAN), ds_den(200, NAN), fs_den(200, NAN);
  for (std::size_t r = 0; r < reps; ++r) {
    neutrality::Rng rng = neutrality::replicate_rng(3, 0, r);
    const neutrality::Sites x = neutrality::simulate_theta(n, theta, rng);
    const neutrality::Tests t = neutrality::compute_tests_without_fs(x, table);
    const std::size_t segregating = t.segregating;
    ASSERT_LT(segregating, 200u);
    const double s = static_cast<double>(segregating), eta_s = static_cast<double>(t.singletons);
    const Sample v{s, t.k - s / a1, nn / (nn - 1) * s - a1 * eta_s, t.k - (nn - 1) / nn * eta_s};
    samples.push_back(v);
    if (segregating == 0) continue;
    if (v.d != 0) d_den[segregating] = std::pow(v.d / t.tajima_d, 2);
    if (v.ds != 0) ds_den[segregating] = std::pow(v.ds / t.fu_li_d_star, 2);
    if (v.fs != 0) fs_den[segregating] = std::pow(v.fs / t.fu_li_f_star, 2);
  }
  Moments d_num, d_gap, ds_num, ds_gap, fs_num, fs_gap;
  for (const Sample& v : samples) {
    const std::size_t segregating = static_cast<std::size_t>(v.s);
    d_num.add(v.d);
    ds_num.add(v.ds);
    fs_num.add(v.fs);
    if (segregating == 0) {  // every estimate is 0
      d_gap.add(0);
      ds_gap.add(0);
      fs_gap.add(0);
      continue;
    }
    ASSERT_FALSE(std::isnan(d_den[segregating] + ds_den[segregating] + fs_den[segregating]))
        << "S = " << segregating;
    d_gap.add(v.d * v.d - d_den[segregating]);
    ds_gap.add(v.ds * v.ds - ds_den[segregating]);
    fs_gap.add(v.fs * v.fs - fs_den[segregating]);
  }
  EXPECT_NEAR(d_num.mean(), 0, 4 * d_num.se());
  EXPECT_NEAR(ds_num.mean(), 0, 4 * ds_num.se());
  EXPECT_NEAR(fs_num.mean(), 0, 4 * fs_num.se());
  EXPECT_NEAR(d_gap.mean(), 0, 4 * d_gap.se());
  EXPECT_NEAR(ds_gap.mean(), 0, 4 * ds_gap.se());
  EXPECT_NEAR(fs_gap.mean(), 0, 4 * fs_gap.se());
}

TEST(NeutralitySimulation, PValuesDependOnTheSeedOnlyNotOnThreads) {
  neutrality::Rng rng = neutrality::replicate_rng(5, 0, 0);
  const neutrality::Sites star = neutrality::simulate_theta(20, 6.0, rng);
  ASSERT_GT(star.carriers.size(), 5u);
  const neutrality::EwensTable table(star.n);
  const neutrality::Tests t = neutrality::compute_tests(star, table);
  neutrality::PValueSettings settings;
  settings.simulations = 500;
  settings.seed = 42;
  settings.threads = 1;
  const neutrality::PValues one = neutrality::coalescent_p_values(star, t, table, settings);
  settings.threads = 3;
  const neutrality::PValues three = neutrality::coalescent_p_values(star, t, table, settings);
  EXPECT_EQ(one.tajima_d, three.tajima_d);
  EXPECT_EQ(one.fu_fs, three.fu_fs);
  EXPECT_EQ(one.fu_li_d_star, three.fu_li_d_star);
  EXPECT_EQ(one.fu_li_f_star, three.fu_li_f_star);
  EXPECT_EQ(one.r2, three.r2);
  settings.seed = 43;
  const neutrality::PValues other = neutrality::coalescent_p_values(star, t, table, settings);
  EXPECT_NE(other.fu_fs + other.tajima_d + other.r2, one.fu_fs + one.tajima_d + one.r2);
}

TEST(NeutralitySimulation, StarLikeSampleIsSignificant) {
  // Every mutation a singleton, as after a strong expansion: all low.
  neutrality::Sites star;
  star.n = 20;
  star.singletons_of.assign(star.n, 0);
  for (std::size_t i = 0; i < 15; ++i) {
    star.carriers.push_back(1);
    ++star.singletons_of[i];
  }
  star.haplotypes = 16;
  const neutrality::EwensTable table(star.n);
  const neutrality::Tests t = neutrality::compute_tests(star, table);
  neutrality::PValueSettings settings;
  settings.simulations = 500;
  const neutrality::PValues p = neutrality::coalescent_p_values(star, t, table, settings);
  EXPECT_LT(p.tajima_d, 0.02);
  EXPECT_LT(p.fu_fs, 0.02);
  EXPECT_LT(p.fu_li_d_star, 0.05);
  EXPECT_LT(p.fu_li_f_star, 0.05);
  EXPECT_LT(p.r2, 0.05);
}

}  // namespace
