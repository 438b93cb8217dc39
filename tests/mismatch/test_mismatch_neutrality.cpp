// End to end: mismatch's neutrality tests and their options (--simulations,
// --seed, --json, the groups table) in a temporary directory.  The values
// themselves are checked against an independent script
// (tests/neutrality/reference_statistics.py) and the document against its
// schema (check_mismatch_json.py).

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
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

// The program runs inside a temporary directory, so EXAMPLES_DIR has to be a path that still
// resolves from there. Outputs take the input's base name but land in the working directory, not
// beside the example.
const std::string kMandenka = std::string(EXAMPLES_DIR) + "/mandenka_hvs1.fasta";

// The working directory is the test's own, so bare names such as "a.fa" refer to files made with
// dir.file(). A run past the 120 limit fails the test without stopping it: a fatal ASSERT cannot
// be used in a function that returns a value.
RunResult run_mismatch(const TempDir& dir, const std::vector<std::string>& args) {
  RunResult r = run_program(MISMATCH_BIN, args, "", dir.path(), 120);
  EXPECT_FALSE(r.timed_out);
  return r;
}

// Returns the text after the tab on the first line whose first field is exactly key. The tab is
// part of the comparison, so "fu_fs" does not pick up the "fu_fs_p" line.
std::string stat_value(const std::string& stats, const std::string& key) {
  std::istringstream in(stats);
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, key.size() + 1, key + "\t") == 0) return line.substr(key.size() + 1);
  // Differs from the "NA" of a test that was not computed, so a missing line cannot pass for one.
  // Given to std::stod it throws, which also fails the test.
  return "(none)";
}

TEST(MismatchNeutrality, BadSimulationAndSeedValuesAreRefused) {
  TempDir dir;
  // Four valid sequences, so a refusal can only come from the options.
  write_file(dir.file("a.fa"), ">a\nACGT\n>b\nACGA\n>c\nACGA\n>d\nTCGA\n");
  const std::string sims = "--simulations needs a whole number from 1 to 1000000, not '";
  const std::string seed = "--seed needs a whole number from 0 to 9007199254740991, not '";
  // The numeric cases sit just outside the accepted ranges (0 and 1000001, -1 and
  // 9007199254740992) or are not whole numbers at all. An empty value after "=" and no value at
  // all give the same message.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"a.fa", "--simulations", "0"}, sims + "0'"},
      {{"a.fa", "--simulations", "-5"}, sims + "-5'"},
      {{"a.fa", "--simulations", "2.5"}, sims + "2.5'"},
      {{"a.fa", "--simulations", "many"}, sims + "many'"},
      {{"a.fa", "--simulations", "1000001"}, sims + "1000001'"},
      {{"a.fa", "--simulations", "99999999999999999999999"}, sims + "99999999999999999999999'"},
      {{"a.fa", "--simulations="}, "--simulations needs a value"},
      {{"a.fa", "--simulations"}, "--simulations needs a value"},
      {{"a.fa", "--seed", "-1"}, seed + "-1'"},
      {{"a.fa", "--seed", "9007199254740992"}, seed + "9007199254740992'"},
      {{"a.fa", "--seed", "12ab"}, seed + "12ab'"},
      {{"a.fa", "--json"}, "--json needs a value"},
  };
  for (const auto& c : cases) {
    const RunResult r = run_mismatch(dir, c.args);
    EXPECT_EQ(r.exit_status, 2) << c.message;
    // Only the first line of stderr is compared; whatever follows it is free to change.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "mismatch: " + c.message);
    EXPECT_EQ(r.out, "");
  }
  // Refusal has to come before any output: no case may leave a statistics file behind.
  EXPECT_FALSE(file_exists(dir.file("a_stats.xl")));
}

TEST(MismatchNeutrality, TheSeedRepeatsTheRunWhateverTheThreads) {
  TempDir dir;
  RunResult r = run_mismatch(dir, {kMandenka, "--simulations", "300", "--prefix", "drawn"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  // The drawn seed is reported and repeats the run.
  const std::string drawn = read_file(dir.file("drawn_stats.xl"));
  // Kept as text and passed back unchanged, so the reported form must itself be a valid --seed
  // argument.
  const std::string seed = stat_value(drawn, "seed");
  EXPECT_NE(r.out.find("seed of the simulations: " + seed + " (--seed " + seed + " repeats them)"),
            std::string::npos)
      << r.out;
  r = run_mismatch(dir, {kMandenka, "--simulations", "300", "--seed", seed, "--threads", "1",
                         "--prefix", "one"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  // The seed is announced only when the program drew it, not when the caller gave it.
  EXPECT_EQ(r.out.find("seed of the simulations"), std::string::npos);
  r = run_mismatch(dir, {kMandenka, "--simulations", "300", "--seed", seed, "--threads", "3",
                         "--prefix", "three"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  // The files differ in the name of the taufit input file only.
  const std::string tests = drawn.substr(drawn.find("haplotype_diversity\t"));
  const std::string one = read_file(dir.file("one_stats.xl")), three = read_file(dir.file("three_stats.xl"));
  // Compares everything from haplotype_diversity to the end of the file, so the simulated p-values
  // must match to the last printed digit. If the key were missing, substr would throw and fail the
  // test.
  EXPECT_EQ(one.substr(one.find("haplotype_diversity\t")), tests);
  EXPECT_EQ(three.substr(three.find("haplotype_diversity\t")), tests);
  EXPECT_EQ(stat_value(drawn, "simulations"), "300");
}

TEST(MismatchNeutrality, MandenkaShowsTheSignatureOfAnExpansion) {
  // A population that grew: many rare haplotypes, so Fs is strongly
  // negative and none of 1000 neutral samples reaches it.
  TempDir dir;
  const RunResult r = run_mismatch(dir, {kMandenka, "--seed", "1"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::string stats = read_file(dir.file("mandenka_hvs1_stats.xl"));
  EXPECT_LT(std::stod(stat_value(stats, "fu_fs")), -20);
  // None of 1000 as extreme: P < 1/1001, given as that bound and flagged,
  // never 0 (also on the console and in the JSON document).
  EXPECT_EQ(stat_value(stats, "fu_fs_p"), "0.000999001");
  EXPECT_EQ(stat_value(stats, "fu_fs_p_below"), "1");
  EXPECT_EQ(stat_value(stats, "tajima_d_p_below"), "0");
  EXPECT_NE(r.out.find("Fu's Fs"), std::string::npos);
  EXPECT_NE(r.out.find("P < 0.000999001"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("P = 0\n"), std::string::npos) << r.out;
  EXPECT_LT(std::stod(stat_value(stats, "tajima_d")), 0);
  // 10 columns have a sequence without data and 3 have three states: the
  // tests use the other 344.
  EXPECT_EQ(stat_value(stats, "test_sites"), "344");
  EXPECT_EQ(stat_value(stats, "test_sites_left_out_missing"), "10");
  EXPECT_EQ(stat_value(stats, "test_sites_left_out_states"), "3");
  // The lines added come after every line of before.
  EXPECT_LT(stats.find("mutab_arguments\t"), stats.find("haplotype_diversity\t"));
}

TEST(MismatchNeutrality, TestSitesFollowTheGapOptions) {
  // Sequence a starts two columns late; column 4 has a gap inside b.
  TempDir dir;
  // Eight columns. Columns 1 and 2 have a's leading gaps and column 4 has b's inner gap; columns
  // 3, 6 and 7 do not vary but still count as test sites.
  write_file(dir.file("g.fa"), ">a\n--GTACGT\n>b\nACG-ACGA\n>c\nACGTACGA\n>d\nTCGTACGT\n>e\nACGTTCGT\n");
  // Each row adds up to 8. With every gap missing, columns 1, 2 and 4 drop out, leaving 5. With
  // inner gaps as a state, column 4 becomes T/- and returns, giving 6. With terminal gaps too,
  // column 2 is -/C and returns, while column 1 has three states and is left out, giving 7.
  const struct {
    std::vector<std::string> options;
    const char *sites, *missing, *states;
  } cases[] = {
      {{}, "5", "3", "0"},                   // every gap missing
      {{"--gaps", "state"}, "6", "2", "0"},  // the unread start still missing
      // every gap a state: column 1 is -/A/T
      {{"--gaps", "state", "--terminal-gaps", "state"}, "7", "0", "1"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"g.fa", "--seed", "1", "--start", "1,1,50"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = run_mismatch(dir, args);
    // Every case overwrites the same g_stats.xl, so a failed run must stop here or the previous
    // case's numbers would be read. The argument count in the messages below (5, 7 or 9) tells
    // which case failed.
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::string stats = read_file(dir.file("g_stats.xl"));
    EXPECT_EQ(stat_value(stats, "test_sites"), c.sites) << args.size();
    EXPECT_EQ(stat_value(stats, "test_sites_left_out_missing"), c.missing) << args.size();
    EXPECT_EQ(stat_value(stats, "test_sites_left_out_states"), c.states) << args.size();
  }
}

TEST(MismatchNeutrality, AJsonFileThatCannotBeWrittenLosesNothingElse) {
  TempDir dir;
  const RunResult r = run_mismatch(dir, {kMandenka, "--seed", "1", "--json", "no/such/dir/x.json"});
  // Status 4 marks a failed write, distinct from the 2 of refused options.
  EXPECT_EQ(r.exit_status, 4);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
            "mismatch: no/such/dir/x.json: cannot write the file: No such file or directory");
  EXPECT_NE(r.err.find("every sample's own files are written in full"), std::string::npos) << r.err;
  // The per-sample files must exist even though the run as a whole reports failure.
  EXPECT_TRUE(file_exists(dir.file("mandenka_hvs1_stats.xl")));
  EXPECT_TRUE(file_exists(dir.file("mandenka_hvs1.txt")));
}

TEST(MismatchNeutrality, TooFewSequencesGiveNoTestButTheFilesAreWritten) {
  TempDir dir;
  write_file(dir.file("three.fa"), ">a\nACGTAC\n>b\nACGAAC\n>c\nTCGAAC\n");
  const RunResult r = run_mismatch(dir, {"three.fa", "--seed", "2", "--json", "t.json", "--start", "1,1,50"});
  // Too few sequences is a normal outcome, not an error.
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out.find("  neutrality tests       none: they need four sequences or more\n"), std::string::npos)
      << r.out;
  const std::string stats = read_file(dir.file("three_stats.xl"));
  EXPECT_EQ(stat_value(stats, "tajima_d"), "NA");
  EXPECT_EQ(stat_value(stats, "tajima_d_p"), "NA");
  // Diversity needs no four sequences: three distinct haplotypes give 3/2 * (1 - 3 * 1/9) = 1.
  EXPECT_EQ(stat_value(stats, "haplotype_diversity"), "1");
  // What is NA in the statistics file is null in the JSON. The match includes line breaks and
  // indentation, so a change of layout breaks it too.
  EXPECT_NE(read_file(dir.file("t.json")).find("\"tajima_d\": {\n          \"value\": null,\n          \"p_value\": null"),
            std::string::npos);
}

}  // namespace
