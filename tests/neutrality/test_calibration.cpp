// Calibration: on samples of the standard neutral model of constant size,
// P < 0.05 must happen about 5% of the time.  Each data set is a sample of
// n = 20 at theta = 5, tested with 400 simulations; the band is three
// binomial standard errors around 0.05.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "neutrality/neutrality.h"

namespace {

TEST(NeutralityCalibration, RejectionRateUnderTheNeutralModel) {
  const std::size_t n = 20, data_sets = 2000;
  const double theta = 5.0;
  const neutrality::EwensTable table(n);
  std::size_t low_d = 0, low_fs = 0, low_ds = 0, low_fsr = 0, low_r2 = 0, tested = 0;
  for (std::size_t r = 0; r < data_sets; ++r) {
    neutrality::Rng rng = neutrality::replicate_rng(2026, 9, r);
    const neutrality::Sites data = neutrality::simulate_theta(n, theta, rng);
    const neutrality::Tests t = neutrality::compute_tests(data, table);
    if (t.segregating == 0) continue;  // no test without a segregating site
    neutrality::PValueSettings settings;
    settings.simulations = 400;
    settings.seed = 1000 + r;
    const neutrality::PValues p = neutrality::coalescent_p_values(data, t, table, settings);
    ++tested;
    low_d += p.tajima_d < 0.05;
    low_fs += p.fu_fs < 0.05;
    low_ds += p.fu_li_d_star < 0.05;
    low_fsr += p.fu_li_f_star < 0.05;
    low_r2 += p.r2 < 0.05;
  }
  const double m = static_cast<double>(tested);
  const double band = 3 * std::sqrt(0.05 * 0.95 / m);
  auto report = [&](const char* name, std::size_t low) {
    const double rate = static_cast<double>(low) / m;
    std::printf("%-12s P < 0.05 in %.4f of %zu data sets (SE %.4f)\n", name, rate, tested,
                std::sqrt(rate * (1 - rate) / m));
    return rate;
  };
  const double d = report("Tajima D", low_d);
  const double fs = report("Fu Fs", low_fs);
  report("Fu-Li D*", low_ds);
  report("Fu-Li F*", low_fsr);
  report("R2", low_r2);
  EXPECT_NEAR(d, 0.05, band);
  EXPECT_NEAR(fs, 0.05, band);
}

}  // namespace
