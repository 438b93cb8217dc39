// taufit --threads: the files and the console text of a seeded bootstrap are
// the same for 1, 2 and every core; a run without --seed reports a seed
// value it took from the clock, and --seed with that value repeats it.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

using testsupport::read_file;
using testsupport::run_program;
using testsupport::TempDir;

const std::string kData = std::string(DATA_DIR) + "/estimation";

using testsupport::RunFiles;

// One run of taufit in a fresh folder; the files named are read after it.
RunFiles run_in_fresh_dir(const std::vector<std::string>& inputs, const std::vector<std::string>& args,
                          const std::vector<std::string>& outputs) {
  return testsupport::run_in_fresh_dir(TAUFIT_BIN, kData, inputs, args, outputs);
}

TEST(TaufitThreads, OneTwoAndAllCoresWriteTheSameFiles) {
  struct Case {
    std::vector<std::string> inputs;
    std::vector<std::string> tail;  // input, bootstraps, model, rate
    std::string result;
  } cases[] = {
      {{"H10.txt", "H20.txt", "sample2.txt"}, {"sample2.txt", "60", "2", "0.95"}, "sample2_res.xl"},
      {{"Hom_H30.txt", "sample5.txt"}, {"sample5.txt", "60", "5", "0.95"}, "sample5_res.xl"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> outputs = {c.result, "glob_res.xl", "gamma_distr.txt"};
    std::vector<RunFiles> runs;
    for (const char* n : {"1", "2", "0"}) {
      std::vector<std::string> args = {"--seed", "31", "--threads", n};
      args.insert(args.end(), c.tail.begin(), c.tail.end());
      runs.push_back(run_in_fresh_dir(c.inputs, args, outputs));
      ASSERT_EQ(runs.back().r.exit_status, 0) << runs.back().r.err;
    }
    for (size_t i = 1; i < runs.size(); ++i) {
      // Plain comparisons: a difference prints the names, not the texts.
      EXPECT_TRUE(runs[i].r.out == runs[0].r.out) << c.result << " console, run " << i;
      for (size_t f = 0; f < outputs.size(); ++f)
        EXPECT_TRUE(runs[i].files[f] == runs[0].files[f]) << outputs[f] << " run " << i;
    }
    const std::string& out = runs[0].r.out;
    // Replicates in order, 60 of them; rates lines numbered 1, 2, ...
    size_t at = 0;
    for (int i = 0; i < 60; ++i) {
      at = out.find("Replicate No. " + std::to_string(i) + " :", at);
      ASSERT_NE(at, std::string::npos) << i;
    }
    const std::string& rates = runs[0].files[2];
    EXPECT_EQ(rates.compare(0, 13, "Simulation #1"), 0);
    EXPECT_NE(rates.find("\nSimulation #60 "), std::string::npos);
    EXPECT_NE(runs[0].files[0].find("bootstrap generator streams:\tone per attempt"), std::string::npos);
  }
}

TEST(TaufitThreads, WithoutSeedTheClockValueIsReportedAndRepeatsTheRun) {
  const std::vector<std::string> inputs = {"H10.txt", "H20.txt", "sample2.txt"};
  const std::vector<std::string> tail = {"sample2.txt", "20", "2", "0.95"};
  std::vector<std::string> args = {"--threads", "2"};
  args.insert(args.end(), tail.begin(), tail.end());
  const RunFiles first = run_in_fresh_dir(inputs, args, {"sample2_res.xl"});
  ASSERT_EQ(first.r.exit_status, 0);
  const std::string key = "Seed value: ";
  const size_t at = first.r.out.find(key);
  ASSERT_NE(at, std::string::npos) << first.r.out;
  const std::string seed =
      first.r.out.substr(at + key.size(), first.r.out.find(' ', at + key.size()) - at - key.size());
  EXPECT_NE(first.files[0].find("seed:\t" + seed + "\tfrom the clock"), std::string::npos);

  args = {"--seed", seed, "--threads", "1"};
  args.insert(args.end(), tail.begin(), tail.end());
  const RunFiles again = run_in_fresh_dir(inputs, args, {"sample2_res.xl"});
  // Everything but the report's seed line (clock / --seed) is the same.
  auto without_seed_line = [](const std::string& s) {
    const size_t b = s.find("\nseed:\t");
    return s.substr(0, b) + s.substr(s.find('\n', b + 1));
  };
  EXPECT_EQ(without_seed_line(again.files[0]), without_seed_line(first.files[0]));
}

TEST(TaufitThreads, RefusesACountThatIsNotAWholeNumberInRange) {
  for (const char* bad : {"-1", "two", "", "1025", "1.5"}) {
    TempDir dir;
    const auto r = run_program(TAUFIT_BIN, {"--threads", bad, "x.txt"}, "", dir.path(), 30);
    EXPECT_EQ(r.exit_status, 2) << bad;
    EXPECT_NE(r.err.find("option --threads needs a whole number from 0 to 1024"), std::string::npos)
        << bad << ": " << r.err;
  }
}

}  // namespace

// The gamma check file holds the weights the first simulated data set starts
// from: divided by their sum they are the rates of "Simulation #1" in the
// rates log (both printed to six digits), on one thread and on two.
TEST(TaufitThreads, GammaCheckFileHoldsTheFirstReplicatesWeights) {
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--seed", "3"},
        std::vector<std::string>{"--seed", "3", "--threads", "2"}}) {
    std::vector<std::string> args = options;
    for (const char* a : {"sample5.txt", "4", "5", "0.95"}) args.push_back(a);
    const RunFiles run =
        run_in_fresh_dir({"Hom_H30.txt", "sample5.txt"}, args, {"test_gam.txt", "gamma_distr.txt"});
    ASSERT_EQ(run.r.exit_status, 0) << run.r.err;
    std::istringstream check(run.files[0]);
    std::string line;
    ASSERT_TRUE(std::getline(check, line));
    EXPECT_EQ(line, "Sorted gamma vector: ");
    std::vector<double> weights;
    while (std::getline(check, line)) {
      const std::string label = "P[" + std::to_string(weights.size()) + "]=\t";
      ASSERT_EQ(line.compare(0, label.size(), label), 0) << line;
      weights.push_back(std::stod(line.substr(label.size())));
    }
    ASSERT_EQ(weights.size(), 30u);  // one per site of sample5.txt
    EXPECT_TRUE(std::is_sorted(weights.begin(), weights.end()));
    double sum = 0.0;
    for (double w : weights) sum += w;

    std::istringstream log(run.files[1]);
    ASSERT_TRUE(std::getline(log, line));
    ASSERT_EQ(line.compare(0, 14, "Simulation #1 "), 0) << line;
    std::istringstream words(line.substr(line.find("mut_ratio=")));
    std::string skip;
    words >> skip;
    for (size_t k = 0; k < weights.size(); ++k) {
      double rate = 0.0;
      ASSERT_TRUE(words >> rate) << k;
      // Six printed digits on each side: 1e-5 relative covers both roundings.
      EXPECT_NEAR(rate, weights[k] / sum, 1e-5 * weights[k] / sum + 1e-12) << k;
    }
  }
}
