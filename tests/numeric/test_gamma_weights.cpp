/*
 * Checks init_gamma_weights by replaying its random draws, by the mean of its results and by a
 * call with no classes. The weights come from the generator's current stream, which gamma_dev
 * reads without taking a seed, so the tests that need repeatable values first call ran3 with a
 * negative seed. Each test enters a temporary directory before calling the function.
 */
#include "numeric/gamma_weights.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "numeric/deviates.h"
#include "numeric/sort.h"
#include "tests/support/run_program.h"
#include "tests/support/scoped.h"

namespace {

using testsupport::InTempDir;

TEST(GammaWeights, PicksClassMiddlesAndReturnsCheckText) {
  InTempDir dir;
  EXPECT_TRUE(dir.entered());
  const int N = 1000;
  long idum = -17;
  ran3(&idum);
  std::vector<float> sample(N);
  for (auto& s : sample) s = static_cast<float>(gamma_dev(0.5));
  quicksort(0, N - 1, sample.data());

  // The same seed and the same discarded first draw put the stream back where the sample above
  // began; otherwise the exact comparisons below would fail.
  idum = -17;
  ran3(&idum);
  double w[4];
  const std::string text = init_gamma_weights(w, 4, 0.5, N);
  // step N/4 = 250, first index N/8 = 125.
  const int idx[4] = {125, 375, 625, 875};
  std::string expected = "Sorted gamma vector: \n";
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(w[k], sample[idx[k]]);
    char line[64];
    std::snprintf(line, sizeof line, "P[%d]=\t%g\n", k, w[k]);
    expected += line;
  }
  EXPECT_EQ(text, expected);
  // The caller writes the file: nothing is written here.
  EXPECT_FALSE(testsupport::file_exists(dir.file("test_gam.txt")));
  EXPECT_TRUE(std::is_sorted(w, w + 4));
}

TEST(GammaWeights, MeanOfWeightsIsCloseToAlpha) {
  InTempDir dir;
  EXPECT_TRUE(dir.entered());
  long idum = -8;
  ran3(&idum);
  std::vector<double> w(50);
  init_gamma_weights(w.data(), 50, 2.0, kGammaSampleTaufit);
  double s = 0;
  for (double v : w) s += v;
  EXPECT_NEAR(s / 50, 2.0, 0.1);
}

TEST(GammaWeights, NoClassesLeavesWeightsAlone) {
  InTempDir dir;
  EXPECT_TRUE(dir.entered());
  // The 42 is a marker: with zero classes the array must keep it.
  double w[1] = {42.0};
  EXPECT_EQ(init_gamma_weights(w, 0, 1.0, 1000), "");
  EXPECT_EQ(w[0], 42.0);
}

}  // namespace
