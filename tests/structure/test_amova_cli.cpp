// End to end: mismatch --amova in a temporary directory: the refusals of the
// options and of the regions file (nothing written), the files and console
// of a run, the same files for any thread count.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/scoped.h"

using testsupport::lines_of;
using testsupport::read_file;
using testsupport::run_program;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// The inputs are named by paths built on DATA_DIR, a macro supplied by the build. The program runs
// inside a temporary directory, so a relative DATA_DIR would be looked up from there and not from
// where the tests were started.
const std::string kData = std::string(DATA_DIR) + "/structure/";
const std::string kFasta = kData + "tishkoff2007_control_region.fasta.gz";
const std::string kGroups = kData + "tishkoff2007_groups.txt";
const std::string kRegions = kData + "tishkoff2007_regions.txt";

// Puts the shared options ahead of the caller's. The fixed seed makes runs repeatable, and "out"
// is relative to the temporary directory, which is the program's working directory. A timeout is
// recorded as a failure, but the result is still returned, so callers go on to check the status
// and text.
RunResult run_mismatch(const TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {"--seed", "9", "--simulations", "10", "-o", "out"});
  RunResult r = run_program(MISMATCH_BIN, args, "", dir.path(), 120);
  EXPECT_FALSE(r.timed_out);
  return r;
}

// Text without a newline comes back whole, because find then gives npos and substr takes
// everything.
std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }

struct Refusal {
  std::vector<std::string> args;
  int status;
  std::string message;  // the first line of standard error
};

// All cases share one directory, which works because a refused run must leave "out" absent or
// empty. Output left by one case would make the later ones fail too.
TEST(AmovaCli, Refusals) {
  TempDir dir;
  write_file(dir.file("no_region.txt"), "Bakola\tNiger-Congo\nHadza\tKhoesan\n");
  write_file(dir.file("twice.txt"), "Bakola\tA\n# a comment\nBakola\tB\n");
  write_file(dir.file("three_cols.txt"), "Bakola\tA\tB\n");
  // Both samples belong to group x, which leaves a single group, one short of the two that the
  // AMOVA asks for.
  write_file(dir.file("one_group.txt"), "CAML006\tx\nCAML019\tx\n");
  // Status 2 goes with refused options, status 1 with files or data that turn out unusable after
  // the options were accepted.
  const Refusal cases[] = {
      {{"--amova", kFasta}, 2, "mismatch: --amova needs --groups FILE (or --counts TABLE)"},
      {{"--regions", kRegions, kFasta}, 2, "mismatch: --regions needs --groups FILE (or --counts TABLE)"},
      {{"--permutations", "10", kFasta}, 2, "mismatch: --permutations belongs to --amova"},
      {{"--distance", "tn93", kFasta}, 2, "mismatch: --distance belongs to --amova"},
      {{"--amova", "--groups", kGroups, "--permutations", "-1", kFasta},
       2,
       "mismatch: --permutations needs a whole number from 0 to 10000000, not '-1'"},
      {{"--amova", "--groups", kGroups, "--permutations", "1e4", kFasta},
       2,
       "mismatch: --permutations needs a whole number from 0 to 10000000, not '1e4'"},
      {{"--amova", "--groups", kGroups, "--distance", "k2p", kFasta},
       2,
       "mismatch: --distance takes differences or tn93, not 'k2p'"},
      {{"--amova", "--groups", kGroups, "--distance", "tn93", "--gaps", "state", kFasta},
       2,
       "mismatch: --distance tn93 takes bases only: it cannot be used with --gaps state"},
      {{"--amova=yes", "--groups", kGroups, kFasta}, 2, "mismatch: --amova takes no value"},
      {{"--groups", kGroups, "--regions", "no_region.txt", kFasta},
       1,
       "mismatch: no_region.txt: group 'Xun-Khwe' has no region (expected a line "
       "'Xun-Khwe<TAB>region')"},
      {{"--groups", kGroups, "--regions", "twice.txt", kFasta},
       1,
       "mismatch: twice.txt, line 3: group 'Bakola' is already given a region on line 1"},
      {{"--groups", kGroups, "--regions", "three_cols.txt", kFasta},
       1,
       "mismatch: three_cols.txt, line 1: expected two columns, a group and its region; found 3"},
      {{"--groups", kGroups, "--regions", "missing.txt", kFasta}, 1, "mismatch: missing.txt: "},
      {{"--groups", "one_group.txt", "--amova", kFasta},
       1,
       "mismatch: --amova: the AMOVA needs two groups or more"},
  };
  for (const Refusal& c : cases) {
    // Reads args[1], so a new case needs at least two arguments.
    SCOPED_TRACE(c.args.front() + " " + c.args[1]);
    const RunResult r = run_mismatch(dir, c.args);
    EXPECT_EQ(r.exit_status, c.status);
    // Compares just the length of the expected message, so an entry may be a prefix: the
    // missing.txt case stops after the colon and leaves the reason open.
    EXPECT_EQ(first_line(r.err).substr(0, c.message.size()), c.message) << r.err;
    // The existence check comes first because is_empty throws on a path that does not exist.
    EXPECT_TRUE(!std::filesystem::exists(dir.file("out")) ||
                std::filesystem::is_empty(dir.file("out")))
        << "something was written";
  }
}

// The command line has no --amova: --groups together with --regions is enough to get the AMOVA,
// and --permutations is accepted with them.
TEST(AmovaCli, FilesAndConsole) {
  TempDir dir;
  const RunResult r =
      run_mismatch(dir, {"--groups", kGroups, "--regions", kRegions, "--permutations", "99",
                         "--prefix", "t", "--json", "out/t.json", kFasta});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> amova = lines_of(read_file(dir.file("out/t_amova.tsv")));
  // Fatal on purpose, since amova[0] to amova[4] are indexed below: a header, three sources of
  // variation and the total.
  ASSERT_EQ(amova.size(), 5u);
  EXPECT_EQ(amova[0],
            "source\tdf\tsum_of_squares\tmean_square\tvariance_component\tpercent\t"
            "variance_p_value\tphi\tphi_value\tphi_p_value");
  // The degrees of freedom follow from 319 sequences, 8 groups and 4 regions: 4 - 1 = 3, 8 - 4 =
  // 4, 319 - 8 = 311, and their sum 318 = 319 - 1. Each prefix ends with the tab after the number,
  // so 31 cannot pass for 3.
  EXPECT_EQ(amova[1].substr(0, 16), "among regions\t3\t");
  EXPECT_EQ(amova[2].substr(0, 30), "among groups within regions\t4\t");
  EXPECT_EQ(amova[3].substr(0, 18), "within groups\t311\t");
  EXPECT_EQ(amova[4].substr(0, 10), "total\t318\t");
  // One header line and one line for each pair of the 8 groups, 8 * 7 / 2 = 28.
  EXPECT_EQ(lines_of(read_file(dir.file("out/t_pairwise.tsv"))).size(), 1u + 28u);
  EXPECT_NE(r.out.find("AMOVA (Excoffier, Smouse and Quattro 1992): 319 sequences in 8 groups of "
                       "4 regions\n"),
            std::string::npos)
      << r.out;
  // Seed 9 comes from run_mismatch, so changing it there breaks this text.
  EXPECT_NE(r.out.find("  P: 99 permutations, seed 9\n     within groups and Phi_ST: "), std::string::npos);
  EXPECT_NE(r.out.find("  wrote                  t_amova.tsv, t_pairwise.tsv\n"),
            std::string::npos);
  EXPECT_NE(read_file(dir.file("out/t.json")).find("\"structure\""), std::string::npos);
}

// The thread count doubles as the file prefix, so both runs write into the same "out" without
// overwriting each other (1_amova.tsv, 4_amova.tsv).
TEST(AmovaCli, SameFilesForAnyThreadCount) {
  TempDir dir;
  std::vector<std::string> files;
  for (const char* threads : {"1", "4"}) {
    const RunResult r = run_mismatch(
        dir, {"--groups", kGroups, "--regions", kRegions, "--permutations", "500", "--distance",
              "tn93", "--threads", threads, "--prefix", threads, kFasta});
    // Stops the test at a failed run, so files holds both entries when they are compared.
    ASSERT_EQ(r.exit_status, 0) << r.err;
    files.push_back(read_file(dir.file(std::string("out/") + threads + "_amova.tsv")) +
                    read_file(dir.file(std::string("out/") + threads + "_pairwise.tsv")));
  }
  EXPECT_EQ(files[0], files[1]);
  // Two missing files would read as equal empty strings; finding a Phi_CT field shows that a table
  // with regions was really written.
  EXPECT_NE(files[0].find("\tPhi_CT\t"), std::string::npos);
}

}  // namespace
