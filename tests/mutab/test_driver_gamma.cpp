#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mutab/mutabn.h"
#include "numeric/deviates.h"
#include "numeric/gamma_weights.h"
#include "numeric/log_gamma.h"
#include "tests/support/run_program.h"
#include "tests/support/scoped.h"

namespace {

// The gamma task's files rebuilt in this process from the fixed seed and
// the engine: the program must write exactly these bytes.  Two runs of the
// program agreeing with each other would not notice a missing or different
// seed.
TEST(MutabGammaTask, FilesFollowFromTheFixedSeedAndTheEngine) {
  testsupport::TempDir run_dir;
  const testsupport::RunResult r =
      testsupport::run_program(MUTAB_BIN, {}, "2\n7\n0.3\n0.3\nx\n", run_dir.path(), 120);
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.exit_status, 0);
  const std::string rates_text = testsupport::read_file(run_dir.file("gamma_r.txt"));
  const std::string table_text = testsupport::read_file(run_dir.file("Gam_H7.txt"));
  ASSERT_FALSE(table_text.empty());

  testsupport::InTempDir here;
  ASSERT_TRUE(here.entered());
  long seed = -389467;
  ran3(&seed);
  std::vector<double> w(8, 0.0);
  const float alpha = 0.3f;
  const std::string check = init_gamma_weights(w.data(), 7, alpha, kGammaSampleMutab);
  std::ostringstream expected_rates;
  for (int i = 0; i < 7; ++i) expected_rates << w[i] << "\n";
  EXPECT_EQ(rates_text, expected_rates.str());
  EXPECT_EQ(testsupport::read_file(run_dir.file("test_gam.txt")), check);

  set_lgamma_arith(lgamma_arith::generator);
  auto e = std::make_unique<mutabn>();
  ASSERT_EQ(e->read_mut_rates(run_dir.file("gamma_r.txt").c_str()), 1);
  const float tb = 0.3f;
  e->tr_bias = tb;
  e->tv_prob = (1 - tb) / 2;
  e->init_alph(1001);
  {
    testsupport::CoutCapture quiet;
    print_H(*e, 7, "Gam_H7.txt");
  }
  EXPECT_TRUE(testsupport::read_file(here.file("Gam_H7.txt")) == table_text);
  EXPECT_TRUE(here.restore());
}

}  // namespace
