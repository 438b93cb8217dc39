// End to end: scripts/alignment-to-fit.sh on the programs of this build.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"

using testsupport::file_exists;
using testsupport::read_file;
using testsupport::run_program;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

RunResult run_script(const TempDir& dir, const std::string& seed, const std::vector<std::string>& args,
                     const std::string& threads = "") {
  std::vector<std::string> env_args = {"NO_BUILD=1", std::string("BUILD_DIR=") + BUILD_DIR, "RUN_DIR=run",
                                       "BOOTSTRAPS=3", "SEED=" + seed};
  if (!threads.empty()) env_args.push_back("THREADS=" + threads);
  env_args.push_back("bash");
  env_args.push_back(SCRIPT);
  env_args.insert(env_args.end(), args.begin(), args.end());
  RunResult r = run_program("/usr/bin/env", env_args, "", dir.path(), 300);
  EXPECT_FALSE(r.timed_out);
  return r;
}

// Two-rate model on 24 sites: mismatch names H4.txt and H20.txt, mutab
// makes those two and no other, taufit fits with a seed and gives the same
// result file when run again, on another number of bootstrap threads.  (On
// 12 sites the 5 count lines reach past the model matrix, which taufit
// refuses.)
TEST(AlignmentToFit, MakesExactlyTheTablesNeededAndRepeatsWithTheSameSeed) {
  TempDir dir;
  write_file(dir.file("s.fa"),
             ">a\nACGTACGTACGTACGTACGTACGT\n>b\nACGTACGTACGAACGTACGTACGT\n>c\nACGAACGTTCGTACGTACGTACGT\n"
             ">d\nTCGTACGAACGTACGTACGTACGT\n>e\nACGTACGTACGTACGTACGTACGT\n");
  const std::vector<std::string> args = {"s.fa", "--model", "2", "--m1", "4", "--r", "3", "--start", "0.5,0.3,50"};
  RunResult r = run_script(dir, "7", args);
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("===== mutab --homogeneous 4,20 --bias 0.95  (tables: H4.txt H20.txt) ====="),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("===== taufit --seed 7 --refine --threads 0 --json s.json s.txt 3 2 0.95 ====="), std::string::npos)
      << r.out;
  EXPECT_NE(read_file(dir.file("run/s.json")).find("\"completed\": true"), std::string::npos);
  EXPECT_NE(read_file(dir.file("run/s.json")).find("\"refine\": true"), std::string::npos);
  // A PNG file starts with its eight-byte signature.
  EXPECT_EQ(read_file(dir.file("run/s.png")).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_TRUE(file_exists(dir.file("run/H4.txt")));
  EXPECT_TRUE(file_exists(dir.file("run/H20.txt")));
  for (int n : {1, 2, 3, 5, 6, 7, 8, 9, 19, 21, 24}) EXPECT_FALSE(file_exists(dir.file("run/H" + std::to_string(n) + ".txt"))) << n;
  const std::string first = read_file(dir.file("run/s_res.xl"));
  ASSERT_FALSE(first.empty());

  r = run_script(dir, "7", args, "3");
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("===== taufit --seed 7 --refine --threads 3 --json"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(dir.file("run/s_res.xl")), first);
}

TEST(AlignmentToFit, StopsWhenNoInputFileCanBeWritten) {
  TempDir dir;
  // Each pair differs at 2 sites, so the variance 0 lies below the mean 2. With no --start given
  // there are no starting values, and the script must stop before taufit.
  write_file(dir.file("flat.fa"), ">a\nAAAA\n>b\nCCAA\n>c\nCACA\n");
  const RunResult r = run_script(dir, "1", {"flat.fa"});
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_NE(r.err.find("no taufit input file was written; see mismatch's notes above"), std::string::npos) << r.err;
  EXPECT_FALSE(file_exists(dir.file("run/glob_res.xl")));
}

}  // namespace
