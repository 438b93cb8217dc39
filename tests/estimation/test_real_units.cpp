// Times and sizes in real units: the conversions against values worked out
// by hand, and the items they add to the run report.

#include "taufit/estimation/real_units.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

TEST(RealUnits, ConversionsAgainstHandValues) {
  // u = rate x sites; t = tau / (2u); years = t x g; N = theta / (2u).
  const struct {
    double rate;
    int sites;
    double generation_time;
    double tau, theta;
    double u, generations, years, size;
  } cases[] = {
      // 2u = 0.01: every value is the mutational one times 100.
      {1e-5, 500, 20.0, 3.0, 10.0, 5e-3, 300.0, 6000.0, 1000.0},
      // Whole human mitogenome at 2.5e-8: 2u = 8.2845e-4.
      {2.5e-8, 16569, 28.0, 0.25, 1.0, 4.14225e-4, 301.76836260486447, 8449.514152936205,
       1207.0734504194579},
      // The Mandenka setting of docs/taufit.md: 2u = 0.002499.
      {3.5e-6, 357, 25.0, 6.81640625, 2.499, 1.2495e-3, 2727.653561424570, 68191.33903561425,
       1000.0},
  };
  for (const auto& c : cases) {
    real_units u;
    u.rate = c.rate;
    u.sites = c.sites;
    u.generation_time = c.generation_time;
    ASSERT_TRUE(u.active());
    ASSERT_TRUE(u.has_years());
    EXPECT_NEAR(u.per_generation(), c.u, 1e-12 * c.u) << c.rate;
    EXPECT_NEAR(u.generations(c.tau), c.generations, 1e-9 * c.generations) << c.rate;
    EXPECT_NEAR(u.years(c.tau), c.years, 1e-9 * c.years) << c.rate;
    EXPECT_NEAR(u.effective_size(c.theta), c.size, 1e-9 * c.size) << c.rate;
  }
}

TEST(RealUnits, ActiveOnlyWithRateAndSites) {
  real_units u;
  EXPECT_FALSE(u.active());
  u.rate = 1e-6;
  EXPECT_FALSE(u.active());  // no sites
  u.sites = 10;
  EXPECT_TRUE(u.active());
  EXPECT_FALSE(u.has_years());
  u.generation_time = 25.0;
  EXPECT_TRUE(u.has_years());
}

TEST(RealUnits, ModelSitesAreTheSitesTheRatesSpreadOver) {
  // As the record holds them after reading: three-rate has m3 = 0, n-rate
  // has m2 = m3 = 0.
  EXPECT_EQ(model_sites(400, 600, 0), 1000);
  EXPECT_EQ(model_sites(100, 200, 50), 350);
  EXPECT_EQ(model_sites(357, 0, 0), 357);
}

// A run whose numbers convert to round values: 2u = 0.01, g = 20.
run_results round_run() {
  run_results r;
  r.fit = fit_at({3.0f, 0.5f, 10.0f}, 0.001f, 20);
  r.bootstrap_ran = true;
  interval_block b;
  b.alpha = 0.05f;
  // tau, theta0, theta1
  b.parameters = {{3.0f, 1.0f, 5.0f}, {0.5f, 0.25f, 1.0f}, {10.0f, 2.0f, 40.0f}};
  r.bootstrap.intervals.push_back(b);
  r.rh = fit_at({2.0f, 0.0f, 20.0f}, 0.002f, 12);
  return r;
}

TEST(RealUnits, ReportItems) {
  real_units u;
  u.rate = 1e-5;
  u.sites = 500;
  u.generation_time = 20.0;
  std::ostringstream out;
  write_real_units(out, u, round_run());
  EXPECT_EQ(out.str(),
            "mutation rate per site per generation (mu):\t1e-05\n"
            "sites the rate applies to:\t500\n"
            "mutation rate of these sites per generation (u):\t0.005\tu = mu x sites\n"
            "generation time in years:\t20\n"
            "expansion time in generations:\t300\tt = tau / (2u)\n"
            "expansion time in years:\t6000\tgenerations x generation time\n"
            "effective size before the expansion (N0):\t50\tN0 = theta0 / (2u)\n"
            "effective size after the expansion (N1):\t1000\tN1 = theta1 / (2u)\n"
            "expansion time in generations, 95% interval:\t100\t500\n"
            "expansion time in years, 95% interval:\t2000\t10000\n"
            "N0, 95% interval:\t25\t100\n"
            "N1, 95% interval:\t200\t4000\n"
            "Rogers-Harpending expansion time in generations:\t200\tt = tau / (2u)\n"
            "Rogers-Harpending expansion time in years:\t4000\tgenerations x generation time\n"
            "Rogers-Harpending effective size before the expansion (N0):\t0\tN0 = theta0 / (2u)\n"
            "Rogers-Harpending effective size after the expansion (N1):\t2000\tN1 = theta1 / "
            "(2u)\n");
}

TEST(RealUnits, ReportItemsWithoutGenerationTimeOrSitesOrRate) {
  run_results run = round_run();
  run.bootstrap_ran = false;
  run.rh.done = false;
  real_units u;
  u.rate = 1e-5;
  u.sites = 500;
  std::ostringstream generations_only;
  write_real_units(generations_only, u, run);
  EXPECT_EQ(generations_only.str(),
            "mutation rate per site per generation (mu):\t1e-05\n"
            "sites the rate applies to:\t500\n"
            "mutation rate of these sites per generation (u):\t0.005\tu = mu x sites\n"
            "generation time in years:\tnot given\ttimes in generations only\n"
            "expansion time in generations:\t300\tt = tau / (2u)\n"
            "effective size before the expansion (N0):\t50\tN0 = theta0 / (2u)\n"
            "effective size after the expansion (N1):\t1000\tN1 = theta1 / (2u)\n");

  u.sites = 0;  // an n-rate file may give a length of 0
  std::ostringstream no_sites;
  write_real_units(no_sites, u, run);
  EXPECT_EQ(no_sites.str(),
            "mutation rate per site per generation (mu):\t1e-05\n"
            "times and sizes:\tnot converted\tthe input gives no sites for the rate\n");

  std::ostringstream no_rate;
  write_real_units(no_rate, real_units(), run);
  EXPECT_EQ(no_rate.str(), "");
}

}  // namespace
