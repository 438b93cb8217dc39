// taufit --quiet: the same files as the same seeded run without it; a console of
// the settings and results (the numbers of the result file) without the
// progress of each search and replicate, and with every warning.

#include <gtest/gtest.h>
#include <cmath>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {


const std::string kData = std::string(DATA_DIR) + "/estimation";

bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

// The word after `label` on the line that starts with it ("" when none).
std::string value_after(const std::string& text, const std::string& label) {
  const size_t at = text.find("\n" + label);
  if (at == std::string::npos) return "";
  std::istringstream line(text.substr(at + 1 + label.size()));
  std::string word;
  line >> word;
  return word;
}

// Row `name` of the result file's interval block at alpha: its lower and
// upper bound, "[lower, upper]".
std::string interval_of(const std::string& result, const std::string& alpha,
                        const std::string& name, double reach_from) {
  const size_t block = result.find("Confidence intervals (Percentile method):\t alpha=\t" + alpha);
  if (block == std::string::npos) return "";
  const size_t row = result.find("\n" + name + "\t", block);
  if (row == std::string::npos) return "";
  std::istringstream line(result.substr(row + 1 + name.size()));
  std::string estimate, lower, upper;
  line >> estimate >> lower >> upper;
  // A side at a limit in words: at most 1e-4 is the floor, at or above
  // reach_from the search's reach, and the bound read at the first or the
  // last of the 20 replicates (positions floor(20 alpha / 2) and
  // floor(20 (1 - alpha / 2)), at most 19) an end of their range.
  // (alpha as the single-precision level the program reads it at.)
  const double a = std::stof(alpha);
  const int low_at = static_cast<int>(std::floor(20 * (a * 0.5)));
  const int up_at = std::min(19, static_cast<int>(std::floor(20 * (1.0 - a * 0.5))));
  auto said = [&](const std::string& v, int at, bool low) -> std::string {
    if (std::stod(v) <= 1e-4) return "not bounded by the data (at the floor of the search)";
    if (reach_from > 0 && std::stod(v) >= reach_from)
      return "not bounded by the data (at the search's reach)";
    if (at == 0 || at == 19)
      return low ? "beyond the bootstrap range (below the smallest replicate)"
                 : "beyond the bootstrap range (above the largest replicate)";
    return v;
  };
  return "[" + said(lower, low_at, true) + ", " + said(upper, up_at, false) + "]";
}

using TaufitRun = testsupport::RunFiles;

const std::vector<std::string> kOutputs = {"sample5_res.xl", "glob_res.xl", "gamma_distr.txt",
                                           "test_gam.txt"};

TaufitRun run_in_new_dir(const std::vector<std::string>& inputs,
                         const std::vector<std::string>& args) {
  return testsupport::run_in_fresh_dir(TAUFIT_BIN, kData, inputs, args, kOutputs);
}

TEST(TaufitQuiet, SameFilesAndTheResultsOnTheConsole) {
  const std::vector<std::string> tail = {"--seed", "3", "sample5.txt", "20", "5", "0.95"};
  const TaufitRun loud = run_in_new_dir({"Hom_H30.txt", "sample5.txt"}, tail);
  std::vector<std::string> quiet_args = {"--quiet"};
  quiet_args.insert(quiet_args.end(), tail.begin(), tail.end());
  const TaufitRun quiet = run_in_new_dir({"Hom_H30.txt", "sample5.txt"}, quiet_args);
  ASSERT_EQ(loud.r.exit_status, 0);
  ASSERT_EQ(quiet.r.exit_status, 0);
  for (size_t f = 0; f < kOutputs.size(); ++f)
    EXPECT_TRUE(quiet.files[f] == loud.files[f]) << kOutputs[f];
  ASSERT_TRUE(contains(loud.r.out, "Replicate No. 19 :"));

  const std::string& out = quiet.r.out;
  for (const char* progress :
       {"Replicate No.", "Step:", "Solving least squares", "Building", "Time            :", "\n\n"})
    EXPECT_FALSE(contains(out, progress)) << progress << "\n" << out;

  const std::string& result = loud.files[0];
  EXPECT_TRUE(contains(out,
                       "taufit: sample5.txt, model 5, 20 bootstrap replicates requested, "
                       "transition rate 0.95\n"))
      << out;
  const std::string estimates = "Estimates: tau " + value_after(result, "\tTau=\t") + ", theta0 " +
                                value_after(result, "\tTheta_0=\t") + ", theta1 " +
                                value_after(result, "\tTheta=\t") + " (SSD ";
  EXPECT_TRUE(contains(out, "\n" + estimates)) << estimates << "\n" << out;
  const struct {
    const char* level;
    const char* alpha;
  } levels[] = {{"99%", "0.01"}, {"95%", "0.05"}, {"90%", "0.1"}};
  // Where the run report says each parameter's refits reach the search's
  // reach.
  auto reach = [&](const std::string& name) {
    const std::string key = name + " replicates at the search's reach:\t";
    const size_t at = result.find(key);
    if (at == std::string::npos) return 0.0;
    const size_t from = result.find("at or above ", at);
    return std::stod(result.substr(from + 12));
  };
  for (const auto& l : levels) {
    const std::string line = std::string("  ") + l.level + ": tau " +
                             interval_of(result, l.alpha, "Tau", reach("tau")) + ", theta0 " +
                             interval_of(result, l.alpha, "theta0", reach("theta0")) + ", theta1 " +
                             interval_of(result, l.alpha, "theta", reach("theta1")) + "\n";
    EXPECT_TRUE(contains(out, line)) << line << out;
  }
  EXPECT_TRUE(contains(out, "\nP-value of the fit test: " + value_after(result, "P=") + "\n"))
      << out;
  EXPECT_TRUE(contains(out, "\nRaggedness index: " + value_after(result, "raggedness index:\t") +
                                ", P-value " + value_after(result, "raggedness P-value:\t") + "\n"))
      << out;
  EXPECT_TRUE(contains(out, "\nSeed value: 3 (--seed 3 repeats this run)\n")) << out;
}

// A warning still reaches the console: here the missing table, after which
// only the Rogers and Harpending fit runs.
TEST(TaufitQuiet, WarningsStayOnTheConsole) {
  const TaufitRun quiet =
      run_in_new_dir({"sample5.txt"}, {"--quiet", "sample5.txt", "20", "5", "0.95"});
  // A run option makes the fit that could not run an error of the run.
  ASSERT_EQ(quiet.r.exit_status, 3);
  const std::string& out = quiet.r.out;
  EXPECT_TRUE(contains(out, "\nHn input data file not found: Hom_H30.txt\n")) << out;
  EXPECT_TRUE(contains(out, "\nError: the H table Hom_H30.txt could not be read: the model fit did "
                            "not run\n"))
      << out;
  EXPECT_TRUE(contains(out, "\nEstimates: none (the model fit did not run)\n")) << out;
  EXPECT_TRUE(contains(out, "\nRogers-Harpending estimates: tau ")) << out;
  EXPECT_FALSE(contains(out, "Step:")) << out;
  // Like every run option, --quiet adds the run report.
  EXPECT_TRUE(contains(quiet.files[0], "\nRun report\n")) << quiet.files[0];
}

}  // namespace
