// The bootstrap's accounting on the console and in the JSON document: the
// replicates accepted and the share of attempts dropped, with a warning
// above 10%; --refine keeps the refits whose search stops at its step limit.
// The counts are taken from the expected attempt files (each attempt's
// status, checked independently by tests/data/estimation/check_replays.py),
// not from the program's own totals.

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/run_program.h"

namespace {

using testsupport::copy_files;
using testsupport::read_file;
using testsupport::run_program;
using testsupport::RunResult;
using testsupport::TempDir;

const std::string kData = std::string(DATA_DIR) + "/estimation/";

bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

bool ends_with(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Attempts of a replicate dump (one line each after the header), those
// accepted, and those whose search used its whole step limit.
struct Statuses {
  int attempts = 0;
  int accepted = 0;
  int at_step_limit = 0;
};

Statuses statuses_of(const std::string& dump, int step_limit) {
  Statuses s;
  std::istringstream lines(dump);
  std::string line;
  std::getline(lines, line);  // header
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
    ++s.attempts;
    if (fields.size() > 1 && fields[1] == "accepted") ++s.accepted;
    if (fields.size() > 6 && fields[6] == std::to_string(step_limit)) ++s.at_step_limit;
  }
  return s;
}

// The lines a run should end with, written from the counts.
std::string accounting_lines(int requested, const Statuses& s, bool hint) {
  const int dropped = s.attempts - s.accepted;
  char share[32];
  std::snprintf(share, sizeof share, "%.1f%%", 100.0 * dropped / s.attempts);
  std::string text = "Bootstrap: " + std::to_string(s.accepted) + " of " +
                     std::to_string(requested) + " replicates accepted; " +
                     std::to_string(dropped) + " of " + std::to_string(s.attempts) +
                     " attempts dropped (" + share + ": " + std::to_string(dropped) +
                     " refits that did not converge, 0 simulations that failed)\n";
  if (10 * dropped > s.attempts) {
    text += std::string("Warning: ") + share +
            " of the bootstrap's attempts were dropped: the accepted replicates are a selection "
            "of the data sets simulated under the fit, and the intervals and P-values are taken "
            "over that selection only";
    if (hint) text += " (--refine keeps the refits that stop at the step limit)";
    text += "\n";
  }
  return text;
}

struct SeededCase {
  std::string name;  // expected_<name>_attempts.txt
  std::string input;
  int model;
  std::vector<std::string> tables;
  std::string seed;
  int replicates;
};

class DroppedAttempts : public ::testing::TestWithParam<SeededCase> {};

// Samples whose refits often stop at the step limit (37-69% of attempts
// dropped): the console's last lines and the JSON document give the counts
// of the expected attempt file, and the warning.
TEST_P(DroppedAttempts, ConsoleAndJsonGiveTheShareDropped) {
  const SeededCase c = GetParam();
  const Statuses expected =
      statuses_of(read_file(kData + "expected_" + c.name + "_attempts.txt"), 900);
  ASSERT_EQ(expected.accepted, c.replicates);
  TempDir dir;
  copy_files(kData, c.tables, dir.path());
  copy_files(kData, {c.input}, dir.path());
  const RunResult r = run_program(TAUFIT_BIN,
                                  {"--seed", c.seed, "--json", "run.json", c.input,
                                   std::to_string(c.replicates), std::to_string(c.model), "0.95"},
                                  "", dir.path(), 300);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(ends_with(r.out, accounting_lines(c.replicates, expected, true))) << r.out;
  const nlohmann::json boot = nlohmann::json::parse(read_file(dir.file("run.json")))["bootstrap"];
  EXPECT_EQ(boot["attempts"], expected.attempts);
  EXPECT_EQ(boot["accepted"], expected.accepted);
  const double share = static_cast<double>(expected.attempts - expected.accepted) / expected.attempts;
  EXPECT_NEAR(boot["dropped_share"].get<double>(), share, 1e-12);
  EXPECT_EQ(boot["accepted_are_selection"], share > 0.1);
  EXPECT_EQ(boot["refits_refined"], false);
}

INSTANTIATE_TEST_SUITE_P(
    Samples, DroppedAttempts,
    ::testing::Values(
        SeededCase{"sample2_seed5", "sample2.txt", 2, {"H10.txt", "H20.txt"}, "5", 20},
        SeededCase{"sample4_seed5", "sample4.txt", 4, {"H5.txt", "H10.txt", "H8.txt"}, "5", 20},
        SeededCase{"poisson30_seed1", "poisson30.txt", 5, {"Hom_H30.txt"}, "1", 30}),
    [](const ::testing::TestParamInfo<SeededCase>& info) { return info.param.name; });

// With --refine the optimiser goes on from each refit's search: a refit
// whose search stopped at its step limit is kept, so the sample above that
// drops 19 of 39 attempts drops none, and there is no warning.  The same on
// two threads.
TEST(DroppedAttemptsWithRefine, StepLimitedRefitsAreKept) {
  for (const char* threads : {"0", "2"}) {
    TempDir dir;
    copy_files(kData, {"H10.txt", "H20.txt", "sample2.txt"}, dir.path());
    std::vector<std::string> args = {"--seed", "5", "--refine", "--json", "run.json",
                                     "--dump-replicates", "attempts.txt"};
    if (std::string(threads) != "0") args.insert(args.end(), {"--threads", threads});
    args.insert(args.end(), {"sample2.txt", "20", "2", "0.95"});
    const RunResult r = run_program(TAUFIT_BIN, args, "", dir.path(), 300);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const Statuses s = statuses_of(read_file(dir.file("attempts.txt")), 900);
    EXPECT_EQ(s.attempts, 20) << threads;
    EXPECT_EQ(s.accepted, 20) << threads;
    // Without --refine these would have been dropped.
    EXPECT_GE(s.at_step_limit, 5) << threads;
    EXPECT_TRUE(ends_with(r.out, accounting_lines(20, s, false))) << r.out;
    EXPECT_FALSE(contains(r.out, "were dropped")) << r.out;
    const nlohmann::json boot =
        nlohmann::json::parse(read_file(dir.file("run.json")))["bootstrap"];
    EXPECT_EQ(boot["refits_not_converged"], 0);
    EXPECT_EQ(boot["dropped_share"], 0.0);
    EXPECT_EQ(boot["accepted_are_selection"], false);
    EXPECT_EQ(boot["refits_refined"], true);
  }
}

// Without an option taufit prints no accounting (its console stays as it
// always was); a run option adds it.
TEST(DroppedAttemptsDefault, OnlyWithARunOption) {
  TempDir dir;
  copy_files(kData, {"H10.txt", "H20.txt", "sample2.txt"}, dir.path());
  const RunResult plain = run_program(TAUFIT_BIN, {"sample2.txt", "3", "2", "0.95"}, "",
                                      dir.path(), 300);
  ASSERT_EQ(plain.exit_status, 0);
  EXPECT_FALSE(contains(plain.out, "Bootstrap: ")) << plain.out;
  EXPECT_FALSE(contains(plain.out, "attempts dropped")) << plain.out;
  const RunResult quiet = run_program(TAUFIT_BIN, {"--quiet", "sample2.txt", "3", "2", "0.95"},
                                      "", dir.path(), 300);
  ASSERT_EQ(quiet.exit_status, 0);
  EXPECT_TRUE(contains(quiet.out, "\nBootstrap: 3 of 3 replicates accepted; ")) << quiet.out;
}

}  // namespace
