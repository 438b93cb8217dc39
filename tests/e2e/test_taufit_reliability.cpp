// taufit run as a program on faults found by fault injection: an input
// whose count lines reach past its H tables, messages that carry the
// system's reason, files written beside and renamed.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_program.h"

namespace {

using testsupport::file_exists;
using testsupport::read_file;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::write_file;

const std::string kData = std::string(DATA_DIR) + "/estimation";

bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

// An input of the model's header and `lines` count lines (a falling
// distribution, every count above 0).
std::string input_with(const std::string& header, int lines) {
  std::string text = header;
  for (int i = 0; i < lines; ++i) text += std::to_string(200 - 7 * i) + "\n";
  return text;
}

// The class-table models build a matrix of rows 0 ... sites + 2; the fit
// took the count lines and 10 more classes, so an input of more than
// sites - 9 count lines (22 for 30 sites, as mismatch writes for a short,
// divergent alignment) made every SSD the penalty of a table too small:
// the search never moved and reported its starting values as converged.
// The classes summed now stop at the matrix's last row; an input of more
// count lines than that row is refused before anything is written.  The
// n-rate table of 30 sites (last row 30) likewise takes 22 lines; one too
// small is found from its header, before anything is written too.
struct ReachCase {
  const char* model;
  std::string header;
  std::vector<std::string> tables;
  int sites;     // of the model's matrix
  int last_row;  // of the model's matrix
};

TEST(TaufitReach, TheFitSumsNoClassPastItsTablesAndRefusesMoreLinesThanTheyReach) {
  const ReachCase cases[] = {
      {"2", "30\n10\n2.5\n2.0 0.5 15.0\n", {"H10.txt", "H20.txt"}, 30, 32},
      {"3", "40\n10\n20\n2.5\n2.0 0.5 15.0\n", {"H10.txt", "H20.txt"}, 30, 32},
      {"4", "23\n5\n10\n8\n2.0\n3.0\n2.0 0.5 15.0\n", {"H5.txt", "H10.txt", "H8.txt"}, 23, 25},
      {"5", "30\n0.5\nHom_H30.txt\n2.0 0.5 15.0\n", {"Hom_H30.txt"}, 30, 30},
  };
  for (const ReachCase& c : cases) {
    for (int lines : {c.sites - 8, c.last_row - 1, c.last_row}) {
      SCOPED_TRACE(std::string("model ") + c.model + ", " + std::to_string(lines) + " lines");
      TempDir dir;
      testsupport::copy_files(kData, c.tables, dir.path());
      write_file(dir.file("in.txt"), input_with(c.header, lines));
      const RunResult r = testsupport::run_program(
          TAUFIT_BIN, {"--seed", "1", "in.txt", "0", c.model, "0.95"}, "", dir.path(), 120);
      ASSERT_FALSE(r.timed_out);
      if (lines < c.last_row) {
        EXPECT_EQ(r.exit_status, 0) << r.out;
        const std::string result = read_file(dir.file("in_res.xl"));
        // The search moved (a probe may find it short of the minimum).
        EXPECT_FALSE(contains(result, "model fit:\tnot converged")) << result;
        const std::string after = result.substr(result.find("After estimation:"));
        EXPECT_FALSE(contains(after.substr(0, after.find("\t Theta0")), "\t Tau:\t2\n")) << result;
        // Classes 0 ... last row - 2 summed, past the lines read.
        EXPECT_TRUE(contains(result, "model fit SSD classes:\t" + std::to_string(c.last_row - 1)))
            << result;
        continue;
      }
      const std::string message =
          std::string(c.model) == "5"
              ? "Hn: the matrix in Hom_H30.txt is too small for the model (last row 30, 300 hit "
                "columns; needs last row 31 and 1 hit columns)\nToo many count lines in input file "
                "for its H table (30 count lines need its rows up to 31), aborting program..."
              : "Too many count lines in input file for its H tables (" + std::to_string(lines) +
                    " count lines, but the model matrix of " + std::to_string(c.sites) +
                    " sites reaches " + std::to_string(c.last_row) + " differences; at most " +
                    std::to_string(c.last_row - 1) + " count lines), aborting program...";
      EXPECT_TRUE(contains(r.out, message)) << r.out;
      EXPECT_FALSE(file_exists(dir.file("in_res.xl")));
      EXPECT_FALSE(file_exists(dir.file("glob_res.xl")));
    }
  }
}

// Files in dir other than the ones named.
std::vector<std::string> other_files(const TempDir& dir, const std::vector<std::string>& known) {
  std::vector<std::string> others;
  DIR* d = opendir(dir.path().c_str());
  if (d == nullptr) return {"(cannot list)"};
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n == "." || n == ".." || std::find(known.begin(), known.end(), n) != known.end()) continue;
    others.push_back(n);
  }
  closedir(d);
  return others;
}

// Eight runs of one input in one folder, each with its own seed and the
// same dump name: the dump left is whole, the one of one of the runs (run
// alone with its seed beforehand), and no temporary is left.  The dumps
// were written in place, so the one left matched none of them.
TEST(TaufitDumps, ParallelRunsLeaveTheWholeDumpOfOneOfThem) {
  const std::vector<std::vector<std::string>> options = {
      {"--dump-replicates", "dump.txt"},
      {"--calibrate", "--calibrate-inner", "10", "--dump-calibration", "dump.txt"},
  };
  const int kRuns = 8;
  for (const auto& option : options) {
    SCOPED_TRACE(option[0]);
    auto args_for = [&](int seed) {
      std::vector<std::string> args = {"--seed", std::to_string(seed + 1)};
      args.insert(args.end(), option.begin(), option.end());
      args.insert(args.end(), {"sample2.txt", option[0] == "--calibrate" ? "4" : "10", "2", "0.95"});
      return args;
    };
    std::vector<std::string> alone(kRuns);
    {
      std::vector<std::thread> runs;
      for (int i = 0; i < kRuns; ++i)
        runs.emplace_back([&, i] {
          TempDir own;
          testsupport::copy_files(kData, {"H10.txt", "H20.txt", "sample2.txt"}, own.path());
          const RunResult r = testsupport::run_program(TAUFIT_BIN, args_for(i), "", own.path(), 300);
          alone[i] = r.exit_status == 0 ? read_file(own.file("dump.txt")) : "(failed)";
        });
      for (auto& t : runs) t.join();
    }
    for (int i = 1; i < kRuns; ++i) ASSERT_NE(alone[i], alone[0]) << "seeds give the same dump";
    TempDir dir;
    testsupport::copy_files(kData, {"H10.txt", "H20.txt", "sample2.txt"}, dir.path());
    std::vector<std::thread> runs;
    std::vector<int> status(kRuns, -1);
    for (int i = 0; i < kRuns; ++i)
      runs.emplace_back([&, i] {
        status[i] = testsupport::run_program(TAUFIT_BIN, args_for(i), "", dir.path(), 300).exit_status;
      });
    for (auto& t : runs) t.join();
    for (int i = 0; i < kRuns; ++i) EXPECT_EQ(status[i], 0) << i;
    const std::string left = read_file(dir.file("dump.txt"));
    EXPECT_NE(std::find(alone.begin(), alone.end(), left), alone.end()) << left;
    EXPECT_EQ(other_files(dir, {"H10.txt", "H20.txt", "sample2.txt", "dump.txt", "sample2_res.xl",
                                "glob_res.xl", "gamma_distr.txt", "test_gam.txt"}),
              std::vector<std::string>());
  }
}

// A run whose data sets take hours says so before it starts: 65536
// sequences (the pairs of the input sum to 2147450880) cost about 2 s per
// simulated data set, so 2000 bootstrap replicates on one thread take more
// than an hour.  Each run stops at once here (its result file's name is a
// folder), after the estimate.  Short runs print nothing more.
TEST(TaufitCost, ARunEstimatedAtMoreThanAnHourPrintsTheEstimateFirst) {
  const std::string note = "Note: this run is estimated to take about ";
  struct Case {
    std::vector<std::string> options;
    const char* bootstraps;
    const char* estimate;  // "" when nothing is printed
  } cases[] = {
      {{}, "2000", "1.2 hours (2000 simulated data sets of 65536 sequences, about 2.1 s each on one core, "
                   "on 1 thread)"},
      {{"--threads", "2"}, "2000", ""},
      {{"--calibrate", "--threads", "4"}, "200",
       "1.5 hours (10200 simulated data sets of 65536 sequences, about 2.1 s each on one core, on 4 threads)"},
      {{}, "10", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bootstraps);
    TempDir dir;
    testsupport::copy_files(kData, {"H10.txt", "H20.txt"}, dir.path());
    // 2147450880 pairs: the pairs of 65536 sequences.
    write_file(dir.file("big.txt"),
               "30\n10\n2.5\n2.0 0.5 15.0\n107372544\n322117632\n536862720\n536862720\n"
               "322117632\n214745088\n107372544\n");
    ASSERT_EQ(mkdir(dir.file("big_res.xl").c_str(), 0755), 0);
    std::vector<std::string> args = {"--seed", "1"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"big.txt", c.bootstraps, "2", "0.95"});
    const RunResult r = testsupport::run_program(TAUFIT_BIN, args, "", dir.path(), 60);
    ASSERT_FALSE(r.timed_out);
    if (std::string(c.estimate).empty()) {
      EXPECT_FALSE(contains(r.out, note)) << r.out;
    } else {
      EXPECT_EQ(r.out.rfind(note + c.estimate, 0), 0u) << r.out;
    }
    EXPECT_TRUE(contains(r.out, "Could not write big_res.xl (Is a directory)")) << r.out;
  }
}

}  // namespace
