/*
 * Checks how mutation rates get into the engine, from a stream, from a named file and from the
 * gamma sampler. The reader returns 1 or 0 and leaves the kind and wording of a refusal in
 * rate_problem; after an accepted read the rates are shares of their sum. The last test rebuilds a
 * gamma sample with the numeric routine and requires the same values and texts from
 * gamma_task_rates.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "mutab/gamma_rates.h"
#include "mutab/mutabn.h"
#include "numeric/deviates.h"
#include "numeric/gamma_weights.h"
#include "tests/mutab/engine_util.h"
#include "tests/support/scoped.h"

using mutabtest::make_engine;

namespace {

struct Refusal {
  std::string text;
  RateFileProblem::Kind kind;
  std::string reason;
};

// Rates that no table can be made of are refused with the line and the
// value; the rates read before stay as they were read.
TEST(RateFileReader, RefusesRatesThatCannotBeShares) {
  // Blank lines count in the reported line number, and the message quotes only the number, without
  // leading spaces or trailing text. A value as small as -1e-310 still counts as negative, while
  // -infinity is reported as infinite. 1.7e308 fits a double, but two of them add up to 3.4e308,
  // past the limit of about 1.8e308.
  const std::vector<Refusal> cases = {
      {"1\n-2\n", RateFileProblem::bad_rate, "line 2: the rate \"-2\" is negative"},
      {"  -1e-310 tail\n", RateFileProblem::bad_rate, "line 1: the rate \"-1e-310\" is negative"},
      {"1\r\n\r\nINF\r\n", RateFileProblem::bad_rate, "line 3: the rate \"INF\" is infinite"},
      {"-infinity\n", RateFileProblem::bad_rate, "line 1: the rate \"-infinity\" is infinite"},
      {"2e308\n", RateFileProblem::bad_rate, "line 1: the rate \"2e308\" is too large for a double"},
      {"nan(1)\n", RateFileProblem::bad_rate, "line 1: the rate \"nan(1)\" is not a number"},
      {"1.7e308\n1.7e308\n", RateFileProblem::huge_sum,
       "the sum of the rates is too large for a double"},
      {"0\n\n", RateFileProblem::small_sum, "the rates sum to less than 1e-05"},
  };
  for (const Refusal& c : cases) {
    auto e = make_engine({}, 0.9f);
    std::istringstream in(c.text);
    EXPECT_EQ(e->read_mut_rates(in), 0) << c.text;
    EXPECT_EQ(e->rate_problem.kind, c.kind) << c.text;
    EXPECT_EQ(e->rate_problem.text, c.reason) << c.text;
  }
  auto e = make_engine({}, 0.9f);
  std::istringstream in("3\n-1\n");
  EXPECT_EQ(e->read_mut_rates(in), 0);
  // The refused line is not counted, and the 3 is still the raw rate, not yet divided by a sum.
  EXPECT_EQ(e->n_rates, 1);
  EXPECT_EQ(e->rates[0], 3.0);
}

TEST(RateFileReader, AcceptsWhatAtofReadsAsAFiniteRateOfAtLeastZero) {
  auto e = make_engine({}, 0.9f);
  std::istringstream in("-0\n1e-400\n  2.5abc\nword\n0x10\n");
  ASSERT_EQ(e->read_mut_rates(in), 1);
  EXPECT_EQ(e->rate_problem.kind, RateFileProblem::ok);
  // A line without a number, such as "word", is kept as a rate of 0 rather than skipped, so five
  // lines give five rates.
  ASSERT_EQ(e->n_rates, 5);
  // atof: -0, 0 (underflow), 2.5, 0, 16; shares of 18.5.
  EXPECT_EQ(e->rates[2], 2.5 / 18.5);
  // 0x10 is read as hexadecimal 16, and the sum is 0 + 0 + 2.5 + 0 + 16 = 18.5.
  EXPECT_EQ(e->rates[4], 16 / 18.5);
}

TEST(RateFileReader, OnlyRegularFilesAreRead) {
  testsupport::InTempDir dir;
  ASSERT_TRUE(dir.entered());
  auto e = make_engine({}, 0.9f);
  EXPECT_EQ(e->read_mut_rates("absent.txt"), 0);
  EXPECT_EQ(e->rate_problem.kind, RateFileProblem::missing);
  // /dev/null would read as an empty file and /dev/zero never ends, so the file type has to be
  // settled before reading.
  for (const char* name : {".", "/dev/null", "/dev/zero"}) {
    EXPECT_EQ(e->read_mut_rates(name), 0) << name;
    EXPECT_EQ(e->rate_problem.kind, RateFileProblem::unreadable) << name;
    EXPECT_EQ(e->rate_problem.text, "not a regular file") << name;
  }
  testsupport::write_file("r.txt", "1\n3\n");
  EXPECT_EQ(e->read_mut_rates("r.txt"), 1);
  // The same engine has just refused four names, so a good read must also clear the earlier
  // problem.
  EXPECT_EQ(e->rate_problem.kind, RateFileProblem::ok);
  EXPECT_TRUE(dir.restore());
}

// The gamma task's rates: the same values and the same check text as
// init_gamma_weights gives after seeding with the task's seed.
TEST(GammaTaskRates, SameAsTheWeightsOfTheNumericRoutine) {
  testsupport::InTempDir dir;
  ASSERT_TRUE(dir.entered());
  for (const auto& [n, alpha] : std::vector<std::pair<int, float>>{{7, 0.3f}, {1, 2.5f}}) {
    long seed = -kGammaTaskSeed;
    // init_gamma_weights takes no seed, so this call with a negative seed, which restarts ran3,
    // fixes its sample. A further draw between the two would shift the values.
    ran3(&seed);
    std::vector<double> w(static_cast<size_t>(n) + 1, 0.0);
    const std::string check = init_gamma_weights(w.data(), n, alpha, kGammaSampleMutab);
    const GammaRates g = gamma_task_rates(n, alpha);
    ASSERT_EQ(g.rates.size(), static_cast<size_t>(n));
    std::ostringstream text;
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(g.rates[i], w[i]) << i;
      // The stream prints six significant digits, so the text is compared rounded while the values
      // above are compared in full.
      text << w[i] << "\n";
    }
    EXPECT_EQ(g.rate_text, text.str());
    EXPECT_EQ(g.check_text, check);
  }
  // Another seed value, another sample.
  EXPECT_NE(gamma_task_rates(7, 0.3f, 5).rates, gamma_task_rates(7, 0.3f).rates);
  EXPECT_TRUE(dir.restore());
}

}  // namespace
