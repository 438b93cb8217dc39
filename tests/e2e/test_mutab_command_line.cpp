// mutab with arguments: the tables it writes against those of the dialogue,
// keeping tables already made, bad arguments, sizes beyond the largest
// table, bad rate files and files that cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <algorithm>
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

// Empty args start the dialogue and input holds its answers; otherwise input can stay empty. The
// exit status is left to the caller, since tests here expect 0, 1 or 2.
RunResult mutab(const TempDir& dir, const std::vector<std::string>& args,
                const std::string& input = "", int timeout_s = 120) {
  RunResult r = run_program(MUTAB_BIN, args, input, dir.path(), timeout_s);
  EXPECT_FALSE(r.timed_out);
  return r;
}

// A set makes the comparison independent of the order in which the directory is read.
// Subdirectories and leftover temporary files are listed too, so an exact comparison also shows
// that nothing extra was left behind.
std::set<std::string> entries(const TempDir& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    names.insert(e.path().filename().string());
  return names;
}

// Tells a kept table from one replaced by a new file, even when the bytes are equal. Compare the
// number across a single run: once a file is gone its number can be given to a later one. A failed
// stat gives 0, which equals no number of an existing table.
ino_t inode(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

bool contains(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
}

// Makes a rate file of n equal rates, one per line; n = 0 gives an empty text.
std::string lines_of(const std::string& value, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += value + "\n";
  return s;
}

// The dialogue makes every length up to 6, the command line just those asked for. Equal bytes show
// that a table does not depend on which other lengths are made in the same run.
TEST(MutabCommandLine, HomogeneousTablesAreTheDialoguesOfTheLargestLength) {
  TempDir dialogue, cli;
  ASSERT_EQ(mutab(dialogue, {}, "1\n6\n0.95\nx\n").exit_status, 0);
  // The list has a repeat, 5, once in the range and once alone. It is made once, and the report
  // comes in ascending order: 2, 5, 6.
  const RunResult r = mutab(cli, {"--homogeneous", "2,5-6,5", "--bias", "0.95"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "H2.txt: written\nH5.txt: written\nH6.txt: written\n");
  EXPECT_EQ(r.err, "");
  // The exact set shows that a record stands beside each table and that the dialogue's homo_r.txt
  // is not written in this mode.
  EXPECT_EQ(entries(cli), (std::set<std::string>{"H2.txt", "H2.txt.settings", "H5.txt",
                                                 "H5.txt.settings", "H6.txt", "H6.txt.settings"}));
  for (const char* name : {"H2.txt", "H5.txt", "H6.txt"})
    EXPECT_TRUE(read_file(cli.file(name)) == read_file(dialogue.file(name))) << name;
}

// The shape and the bias are both 0.3 in the dialogue's answers, so the order of those two does
// not show in the result; the size, 7, does.
TEST(MutabCommandLine, GammaTableIsTheDialoguesWithoutASeedAndDiffersWithAnother) {
  TempDir dialogue, plain, same_seed, other_seed;
  ASSERT_EQ(mutab(dialogue, {}, "2\n7\n0.3\n0.3\nx\n").exit_status, 0);
  const std::string table = read_file(dialogue.file("Gam_H7.txt"));
  ASSERT_FALSE(table.empty());
  const RunResult r = mutab(plain, {"--gamma", "7", "--alpha", "0.3", "--bias", "0.3"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "Gam_H7.txt: written\n");
  // Only the table and its record: no rate or check file.
  EXPECT_EQ(entries(plain), (std::set<std::string>{"Gam_H7.txt", "Gam_H7.txt.settings"}));
  EXPECT_TRUE(read_file(plain.file("Gam_H7.txt")) == table);
  // The dialogue's seed value given explicitly, in the other option syntax.
  EXPECT_EQ(mutab(same_seed, {"--seed=-389467", "--gamma=7", "--alpha=3e-1", "--bias=0.3"})
                .exit_status,
            0);
  // Equal bytes show two things: the seed used when none is given is this one, and 3e-1 and 0.3
  // are read as the same shape whatever the order of the options.
  EXPECT_TRUE(read_file(same_seed.file("Gam_H7.txt")) == table);
  EXPECT_EQ(mutab(other_seed, {"--gamma", "7", "--alpha", "0.3", "--bias", "0.3", "--seed", "5"})
                .exit_status,
            0);
  const std::string other = read_file(other_seed.file("Gam_H7.txt"));
  // An empty text would also differ from the table and let the next check pass for the wrong
  // reason.
  EXPECT_FALSE(other.empty());
  EXPECT_FALSE(other == table);
}

TEST(MutabCommandLine, RateFileTableIsTheDialogues) {
  TempDir dialogue, cli;
  // The name is looked up in the directory the program runs in, so both directories need a copy.
  // The blank line is skipped: three rates, hence Arb_H3.txt.
  for (const TempDir* d : {&dialogue, &cli}) write_file(d->file("r.txt"), "1\n2\n\n0.5\n");
  ASSERT_EQ(mutab(dialogue, {}, "3\nr.txt\n0.95\nx\n").exit_status, 0);
  const RunResult r = mutab(cli, {"--rates", "r.txt", "--bias", "0.95"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "Arb_H3.txt: written\n");
  EXPECT_TRUE(read_file(cli.file("Arb_H3.txt")) == read_file(dialogue.file("Arb_H3.txt")));
}

// Rounding depends on the order in which floating-point numbers are added. For equal bytes, the
// way the work is split among threads must not change a result enough to show in the printed
// digits.
TEST(MutabCommandLine, AnyThreadCountWritesTheSameFile) {
  TempDir one, two, three;
  const std::vector<std::string> args = {"--gamma", "40", "--alpha", "0.25", "--bias", "0.95",
                                         "--threads"};
  // args ends with "--threads", so the count appended here becomes its value.
  auto with = [&](const std::string& n) {
    std::vector<std::string> a = args;
    a.push_back(n);
    return a;
  };
  ASSERT_EQ(mutab(one, with("1")).exit_status, 0);
  ASSERT_EQ(mutab(two, with("2")).exit_status, 0);
  // Three threads cannot share 40 sites evenly, which covers an uneven split as well.
  ASSERT_EQ(mutab(three, with("3")).exit_status, 0);
  const std::string table = read_file(one.file("Gam_H40.txt"));
  ASSERT_FALSE(table.empty());
  EXPECT_TRUE(read_file(two.file("Gam_H40.txt")) == table);
  EXPECT_TRUE(read_file(three.file("Gam_H40.txt")) == table);
}

// A table is kept only when its record holds the settings asked for and the
// table is unchanged since; --force makes it again.
TEST(MutabCommandLine, ATableMadeWithTheSameSettingsIsKeptUnlessForced) {
  TempDir dir;
  const std::vector<std::string> args = {"--gamma", "5", "--alpha", "0.5", "--bias", "0.9"};
  const std::string table = dir.file("Gam_H5.txt");
  ASSERT_EQ(mutab(dir, args).exit_status, 0);
  const std::string text = read_file(table);
  // The text and the file number of the first table are the reference for the kept and the forced
  // run, so both are taken before anything else runs in this directory.
  const ino_t first = inode(table);

  // Same settings, 0.9 spelt otherwise: kept, the file untouched.
  RunResult r = mutab(dir, {"--bias", "0.900", "--alpha", ".5", "--gamma", "5"});
  // The settings are compared as numbers and by option, not as typed text: "0.900" and ".5" match
  // the 0.9 and 0.5 of the record, and the order of the options does not matter.
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "Gam_H5.txt: kept, made before with the same settings\n");
  EXPECT_EQ(inode(table), first);

  std::vector<std::string> forced = args;
  forced.push_back("--force");
  r = mutab(dir, forced);
  EXPECT_EQ(r.out, "Gam_H5.txt: written\n");
  // The bytes are the same either way, since the seed is the same; only the new file number shows
  // that the table was really made again.
  EXPECT_NE(inode(table), first);
  EXPECT_TRUE(read_file(table) == text);

  // Other settings, or a table changed since: made again.
  const std::vector<std::vector<std::string>> others = {
      {"--gamma", "5", "--alpha", "0.5", "--bias", "0.8"},
      {"--gamma", "5", "--alpha", "0.6", "--bias", "0.9"},
      {"--gamma", "5", "--alpha", "0.5", "--bias", "0.9", "--seed", "7"}};
  // The rounds share one directory, so each is judged against the record left by the round before,
  // not against the first one. Every set differs from the one it follows: in the bias first, then
  // in shape and bias, then in shape and seed.
  for (const auto& a : others) {
    // Taken anew in each round, because the round before has replaced the file.
    const ino_t before = inode(table);
    EXPECT_EQ(mutab(dir, a).out, "Gam_H5.txt: written\n") << a[3] << a[5];
    EXPECT_NE(inode(table), before);
  }
  // Back to the first settings. The record now holds seed 7, so the table is made again, and the
  // next step starts from a table and a record that agree.
  ASSERT_EQ(mutab(dir, args).out, "Gam_H5.txt: written\n");
  // One added byte leaves the record as it was, still with the right settings. The table is made
  // again, so the check must cover the table's content or size and not the settings alone.
  write_file(table, read_file(table) + "x");
  EXPECT_EQ(mutab(dir, args).out, "Gam_H5.txt: written\n");
  EXPECT_TRUE(read_file(table) == text);
  // A table of the dialogue has no record: made again (same bytes here).
  TempDir dialogue_dir;
  ASSERT_EQ(mutab(dialogue_dir, {}, "2\n5\n0.5\n0.9\nx\n").exit_status, 0);
  // The same size, shape and bias do not count without a record, because nothing in the directory
  // tells how that table was made.
  EXPECT_EQ(mutab(dialogue_dir, args).out, "Gam_H5.txt: written\n");
}

TEST(MutabCommandLine, HomogeneousRunComputesOnlyWhatIsMissing) {
  TempDir dir;
  ASSERT_EQ(mutab(dir, {"--homogeneous", "1-3", "--bias", "0.95"}).exit_status, 0);
  const ino_t h2 = inode(dir.file("H2.txt"));
  // Only the table goes; H3.txt.settings stays. A record whose table is missing must not count as
  // a table to keep.
  std::filesystem::remove(dir.file("H3.txt"));
  const RunResult r = mutab(dir, {"--homogeneous", "1-3", "--bias", "0.95"});
  EXPECT_EQ(r.out,
            "H1.txt: kept, made before with the same settings\n"
            "H2.txt: kept, made before with the same settings\n"
            "H3.txt: written\n");
  // The report alone could claim "kept" for a file that was rewritten; the unchanged file number
  // shows that H2.txt was left in place.
  EXPECT_EQ(inode(dir.file("H2.txt")), h2);
}

// One command line with a single fault and the text expected for it. A fragment is enough, as the
// "mutab: " at the start is checked apart.
struct BadArguments {
  std::vector<std::string> args;
  std::string message;  // part of the first line on standard error
};

TEST(MutabCommandLine, BadArgumentsGetTheUsageAndStatus2WithNothingWritten) {
  // Apart from its fault each command line is usable, so the message can be tied to that fault. A
  // word with two dashes is not taken as a value, which is why "--rates --bias" lacks one; a word
  // with one dash is, so "--bias -0.1" is refused for its range.
  const std::vector<BadArguments> cases = {
      {{"--bias", "0.95"}, "no task"},
      {{"--gamma", "5", "--alpha", "1"}, "--bias is missing"},
      {{"--gamma", "5", "--bias", "0.9"}, "--gamma needs --alpha"},
      {{"--homogeneous", "5", "--alpha", "1", "--bias", "0.9"}, "--alpha goes with --gamma only"},
      {{"--rates", "r.txt", "--seed", "3", "--bias", "0.9"}, "--seed goes with --gamma only"},
      {{"--homogeneous", "5", "--gamma", "5", "--bias", "0.9"}, "one task at a time"},
      {{"--homogeneous", "5", "--bias", "0.9", "--bias", "0.8"}, "--bias is given twice"},
      {{"--homogeneous", "5", "--bias"}, "--bias needs a value"},
      {{"--rates", "--bias", "0.9"}, "--rates needs a value"},
      {{"--homogeneous", "5", "--bias", "0.9", "--fast"}, "unknown option --fast"},
      {{"--homogeneous", "5", "--bias", "0.9", "extra"}, "unexpected argument \"extra\""},
      {{"--homogeneous", "5", "--bias", "0.9", "--force=yes"}, "--force takes no value"},
      {{"--homogeneous", "5", "--bias", "1.5"}, "the transition bias is from 0 to 1"},
      {{"--homogeneous", "5", "--bias", "-0.1"}, "the transition bias is from 0 to 1"},
      {{"--homogeneous", "5", "--bias", "0.9x"}, "--bias \"0.9x\" is not a number"},
      {{"--homogeneous", "5", "--bias", "nan"}, "--bias \"nan\" is not a number"},
      {{"--homogeneous", "5", "--bias", "1e99"}, "--bias \"1e99\" is too large"},
      {{"--gamma", "5", "--alpha", "0", "--bias", "0.9"}, "the shape must be above 0"},
      {{"--gamma", "5", "--alpha", "-2", "--bias", "0.9"}, "the shape must be above 0"},
      {{"--gamma", "5", "--alpha", "3e9", "--bias", "0.9"}, "below 2^31"},
      {{"--gamma", "5", "--alpha", "inf", "--bias", "0.9"}, "is not finite"},
      {{"--gamma", "0", "--alpha", "1", "--bias", "0.9"}, "a table has at least 1 site"},
      {{"--gamma", "five", "--alpha", "1", "--bias", "0.9"}, "is not a whole number"},
      {{"--gamma", "5.5", "--alpha", "1", "--bias", "0.9"}, "is not a whole number"},
      {{"--homogeneous", "1,,2", "--bias", "0.9"}, "is empty"},
      {{"--homogeneous", "1,2,", "--bias", "0.9"}, "a list of lengths"},
      {{"--homogeneous", "5-3", "--bias", "0.9"}, "a range goes from the smaller length up"},
      {{"--homogeneous", "-3", "--bias", "0.9"}, "a table has at least 1 site"},
      {{"--gamma", "5", "--alpha", "1", "--bias", "0.9", "--seed", "0"}, "--seed \"0\""},
      {{"--gamma", "5", "--alpha", "1", "--bias", "0.9", "--seed", "161803399"}, "161803398"},
      {{"--gamma", "5", "--alpha", "1", "--bias", "0.9", "--threads", "-1"}, "--threads \"-1\""},
      {{"--gamma", "5", "--alpha", "1", "--bias", "0.9", "--threads", "two"}, "--threads"},
  };
  for (const BadArguments& c : cases) {
    TempDir dir;
    // Present in every round, so a case with --rates fails for its arguments and not for a missing
    // file. It must also be the one entry left afterwards.
    write_file(dir.file("r.txt"), "1\n");
    const RunResult r = mutab(dir, c.args);
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    // Status 2 stands for arguments that cannot be used; a bad rate file or a failed write ends
    // with 1 in the tests below.
    EXPECT_EQ(r.exit_status, 2) << shown;
    EXPECT_EQ(r.out, "") << shown;
    // Searching backwards from position 0 can match at the very start only, so this tests how the
    // text begins.
    EXPECT_EQ(r.err.rfind("mutab: ", 0), 0u) << shown;
    // Only the first line is searched. The usage below it names the options too, so an expected
    // text as short as "--threads" would be found there whatever the error was.
    EXPECT_TRUE(contains(r.err.substr(0, r.err.find('\n')), c.message)) << shown << "\n" << r.err;
    EXPECT_TRUE(contains(r.err, "\n\nUsage:\n  mutab ")) << shown;
    EXPECT_EQ(entries(dir), std::set<std::string>{"r.txt"}) << shown;
  }
}

TEST(MutabCommandLine, HelpShowsEveryOption) {
  TempDir dir;
  // Help counts as success: its text goes to standard output with status 0, while the usage after
  // an error goes to standard error.
  const RunResult r = mutab(dir, {"--help"});
  EXPECT_EQ(r.exit_status, 0);
  for (const char* option : {"--homogeneous", "--gamma", "--alpha", "--seed", "--rates", "--bias",
                             "--force", "--threads", "959"})
    EXPECT_TRUE(contains(r.out, option)) << option;
  EXPECT_TRUE(entries(dir).empty());
}

// Beyond the largest table (959 sites in the dialogue, 20000 on the command
// line): refused when given, in every task of both modes, before anything is
// computed or written.  Files of earlier runs stay.
TEST(MutabCommandLine, SizesBeyondTheLargestTableAreRefusedAtOnceForEveryTask) {
  // A case with args runs the command line, one without runs the dialogue with input as answers.
  // The same choice later decides whether the message is looked for on standard error or in the
  // output.
  struct Case {
    std::vector<std::string> args;
    std::string input;    // dialogue answers when args is empty
    std::string rates;    // content of "r.txt"
    std::string mut_rates;  // content of "mut_rates.txt" when not empty
    int status;
    std::string message;  // on standard error (command line) or output (dialogue)
  };
  // One rate more than the dialogue's limit of 959; the next text is one more than the command
  // line's limit of 20000.
  const std::string r960 = lines_of("1", 960);
  const std::string r20001 = lines_of("1", 20001);
  const std::string refused = "the largest table mutab can build has 959 sites";
  const std::string refused_cl = "the largest table mutab can build has 20000 sites";
  // Sizes given as arguments end with status 2. A rate file's size is known only once it is read,
  // so that case ends with 1, as do all dialogue cases. 99999999999999999999 is beyond 64 bits and
  // 99999999999 beyond 32 bits, so such numbers must be caught while they are read and not wrap to
  // a small size that passes.
  const std::vector<Case> cases = {
      {{"--homogeneous", "3,20001", "--bias", "0.9"}, "", "", "", 2,
       "--homogeneous 20001: " + refused_cl},
      {{"--homogeneous", "1-20005", "--bias", "0.9"}, "", "", "", 2,
       "--homogeneous 20005: " + refused_cl},
      {{"--gamma", "20001", "--alpha", "1", "--bias", "0.9"}, "", "", "", 2,
       "--gamma 20001: " + refused_cl},
      {{"--gamma", "99999999999999999999", "--alpha", "1", "--bias", "0.9"}, "", "", "", 2,
       "too many sites: " + refused_cl},
      {{"--rates", "r.txt", "--bias", "0.9"}, "", r20001, "", 1,
       "mutab: rate file r.txt: 20001 or more rates: " + refused_cl},
      {{"--gamma", "50", "--alpha", "1", "--bias", "0.9", "--hits", "4001"}, "", "", "", 2,
       "--hits \"4001\": a number of hit columns from 1 to 4000"},
      {{"--gamma", "50", "--alpha", "1", "--bias", "0.9", "--sample-mean", "0"}, "", "", "", 2,
       "--sample-mean \"0\": a number of differences above 0"},
      {{}, "1\n960\n0.9\nx\n", "", "", 1, "960 sites are refused: " + refused},
      {{}, "1\n99999999999\n0.9\nx\n", "", "", 1, "That length is refused: " + refused},
      {{}, "2\n960\n0.25\n0.9\nx\n", "", "", 1, "960 sites are refused: " + refused},
      {{}, "3\nr.txt\n0.9\nx\n", r960, "", 1, "The rate file r.txt has 960 rates: " + refused},
      {{}, "1\n3\n0.9\nx\n", "", r960, 1, "mut_rates.txt has 960 rates: " + refused},
  };
  for (const Case& c : cases) {
    TempDir dir;
    if (!c.rates.empty()) write_file(dir.file("r.txt"), c.rates);
    if (!c.mut_rates.empty()) write_file(dir.file("mut_rates.txt"), c.mut_rates);
    // The list of names cannot show that a file was overwritten. This known content can, and it is
    // read back after the run.
    for (const char* name : {"homo_r.txt", "gamma_r.txt", "test_gam.txt"})
      write_file(dir.file(name), "earlier run\n");
    // Taken after all files of the case are in place, so that any difference comes from the run.
    const std::set<std::string> before = entries(dir);
    // A refusal needs no computing, so 20 seconds are plenty; a run that begins such a table
    // instead is likely to hit this limit and fail in mutab().
    const RunResult r = mutab(dir, c.args, c.input, 20);
    const std::string what = c.args.empty() ? c.input : c.args[0] + " " + c.args[1];
    EXPECT_EQ(r.exit_status, c.status) << what;
    EXPECT_TRUE(contains(c.args.empty() ? r.out : r.err, c.message)) << what << "\n" << r.out << r.err;
    EXPECT_FALSE(contains(r.out, "We did iterate")) << what;
    EXPECT_FALSE(contains(r.out, "The computations are now over")) << what;
    EXPECT_EQ(entries(dir), before) << what;
    // (The dialogue reads mut_rates.txt before each table, after its own
    // rate file is written.)
    for (const char* name : {"homo_r.txt", "gamma_r.txt", "test_gam.txt"})
      if (c.mut_rates.empty() || name != std::string("homo_r.txt")) {
        EXPECT_EQ(read_file(dir.file(name)), "earlier run\n") << what << " " << name;
      }
  }
}

// 959 sites pass the entry checks of every task (the run is stopped as soon
// as the computation has begun).
TEST(MutabCommandLine, NineHundredFiftyNineSitesAreAccepted) {
  // The largest size the dialogue takes, one below the refused 960, so that the two tests together
  // fix the limit exactly.
  const std::string r959 = lines_of("1", 959);
  for (const std::string& input : {std::string("1\n959\n0.9\n"), std::string("2\n959\n1\n0.9\n"),
                                   std::string("3\nr.txt\n0.9\n")}) {
    TempDir dir;
    write_file(dir.file("r.txt"), r959);
    // Calls run_program directly because mutab() treats a timeout as a failure, and here being
    // stopped after 4 seconds is expected. The exit status is not checked for the same reason.
    const RunResult r = run_program(MUTAB_BIN, {}, input, dir.path(), 4);
    // A stopped program loses what is still in its output buffer, so this also needs the progress
    // line to be flushed as soon as it is printed.
    EXPECT_TRUE(contains(r.out, "We did iterate from n=0... to 1\n")) << input;
    EXPECT_FALSE(contains(r.out, "refused")) << input;
  }
}

// Tables past the dialogue's 959 sites: the rows stop at J - 1 differences
// (J hit columns), every column sums to 1, and for equal rates with a bias
// whose single hit always makes a difference (alph[1] = 1 for tb = 0.9375,
// exact in float) the diagonal is the chance that j hits fall on j distinct
// sites, n (n - 1) ... (n - j + 1) / n^j.
TEST(MutabCommandLine, TablesPastTheDialoguesLargestStopAtTheLastReachableRow) {
  // The arguments together with the table name, the number of sites and the number of hit columns
  // that the file must show.
  struct Case {
    std::vector<std::string> args;
    std::string name;
    int sites, cols;
  };
  // The three cases cover both limits on the rows: fewer columns than sites (40 and 1200), fewer
  // sites than columns (30 and 40), and the column count used for 1500 sites when --hits is not
  // given, 1000.
  const std::vector<Case> cases = {
      {{"--homogeneous", "1200", "--hits", "40", "--bias", "0.9375"}, "H1200.txt", 1200, 40},
      {{"--homogeneous", "30", "--hits", "40", "--bias", "0.9375"}, "H30.txt", 30, 40},
      {{"--gamma", "1500", "--alpha", "0.5", "--bias", "0.9375"}, "Gam_H1500.txt", 1500, 1000},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const RunResult r = mutab(dir, c.args, "", 600);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, c.name + ": written\n");
    const std::string text = read_file(dir.file(c.name));
    std::istringstream in(text);
    int n = 0, cols = 0;
    in >> n >> cols;
    EXPECT_EQ(n, c.sites);
    ASSERT_EQ(cols, c.cols);
    // Neither more sites than exist nor more than the largest hit count can differ. The last rows
    // are therefore 39 for 1200 sites and 40 columns, 30 for 30 sites and 40 columns, and 999 for
    // 1500 sites and 1000 columns.
    const int last = std::min(c.sites, c.cols - 1);
    std::vector<std::vector<double>> h(static_cast<size_t>(last) + 1);
    for (int k = 0; k <= last; ++k) {
      h[k].resize(static_cast<size_t>(cols));
      // A row that is too short would run into the "*" of its separator, which is not a number, so
      // the read fails here and names the row.
      for (double& v : h[k]) ASSERT_TRUE(in >> v) << c.name << " row " << k;
      // The separator is read in two parts, the star and then the rest of its line, and joined
      // again with one space, so the spacing between the parts does not matter.
      std::string sep;
      in >> sep;
      in >> std::ws;
      std::string rest;
      std::getline(in, rest);
      ASSERT_EQ(sep + " " + rest, "* nb diffs:" + std::to_string(k)) << c.name;
    }
    std::string more;
    // Here the failing read is the good outcome: after the last separator nothing but white space
    // may follow.
    EXPECT_FALSE(in >> more) << c.name << ": text after the last row";
    for (int j = 0; j < cols; ++j) {
      // Column j holds the chances of 0, 1, 2 ... differences after j hits. They cover all
      // outcomes, so they sum to 1 even where the rows stop early. The tolerance allows for the
      // rounding of the printed values.
      double sum = 0.0;
      for (int k = 0; k <= last; ++k) sum += h[k][j];
      EXPECT_NEAR(sum, 1.0, 2e-5) << c.name << " column " << j;
    }
    // The product below holds for equal rates, that is for the tables whose names begin with H;
    // the gamma table has unequal rates and is left out.
    if (c.name[0] == 'H') {
      double distinct = 1.0;
      for (int j = 0; j <= last; ++j) {
        // The tolerance is relative because the values become tiny: for 30 sites and j = 30 the
        // chance is 30!/30^30, about 1.3e-12, and a fixed tolerance of 1e-5 would accept 0 there.
        EXPECT_NEAR(h[j][j], distinct, 1e-5 * distinct) << c.name << " j=" << j;
        // Done after the check, so that distinct belongs to the next j. With 30 sites the values
        // are 1 for j = 0, 1 for j = 1 and 29/30 for j = 2.
        distinct *= static_cast<double>(c.sites - j) / c.sites;
      }
    }
  }
}

// --sample-mean: a warning on standard error when the pairs of such a sample
// may often have J hits or more; the table is written all the same.
TEST(MutabCommandLine, ASampleMeanTooLargeForTheHitColumnsIsWarnedOf) {
  TempDir dir;
  // With a sample mean of 20 differences and just 60 hit columns, many pairs could have more hits
  // than the table covers. The run still succeeds and the file is still reported as written.
  RunResult r = mutab(dir, {"--homogeneous", "1000", "--hits", "60", "--bias", "0.9375",
                            "--sample-mean", "20"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "H1000.txt: written\n");
  // Hit counts of mean at least 20 (a few sites are hit twice): at least
  // (20/21)^60 = 0.05 beyond the table, and at least 189 columns to bring
  // (20/21)^J below 1e-4.  The advice given silences the warning.
  EXPECT_TRUE(contains(r.err, "mutab: warning: H1000.txt has 60 hit columns")) << r.err;
  const size_t at = r.err.find("--hits ");
  // Must stop the test: without a match the position is the largest size_t, and the pointer built
  // from it on the next line would be meaningless.
  ASSERT_NE(at, std::string::npos) << r.err;
  // Seven is the length of "--hits " with its space; atoi then reads digits up to the first other
  // character.
  const int advised = std::atoi(r.err.c_str() + at + 7);
  // The lower bound is ln(10^4) / ln(21/20) = 188.8, rounded up. The upper bound leaves room for a
  // hit mean somewhat above 20 while still catching advice that is far too large.
  EXPECT_GE(advised, 189);
  EXPECT_LE(advised, 260);
  // Another number of hit columns is another setting, so this run is not answered with the table
  // of 60 columns. The empty error text shows that following the advice once is enough.
  r = mutab(dir, {"--homogeneous", "1000", "--hits", std::to_string(advised), "--bias", "0.9375",
                  "--sample-mean", "20"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  // At a mean of 2 the chance beyond the same 60 columns is about (2/3)^60, near 3e-11, so the
  // warning depends on the mean and not on the small table alone.
  r = mutab(dir, {"--homogeneous", "1000", "--hits", "60", "--bias", "0.9375", "--sample-mean",
                  "2", "--force"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
}

// Both modes read the same bad file in the same directory and must give the same reason, though
// worded into different messages.
TEST(MutabCommandLine, RateFilesWithBadRatesAreRefusedWithTheLine) {
  struct Case {
    std::string content;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"1\n\n-0.5\n2\n", "line 3: the rate \"-0.5\" is negative"},
      {"1\ninf\n", "line 2: the rate \"inf\" is infinite"},
      {"1\n1e400\n", "line 2: the rate \"1e400\" is too large for a double"},
      {"nan\n1\n", "line 1: the rate \"nan\" is not a number"},
      {"1e308\n1e308\n", "the sum of the rates is too large for a double"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir.file("r.txt"), c.content);
    RunResult r = mutab(dir, {"--rates", "r.txt", "--bias", "0.9"});
    EXPECT_EQ(r.exit_status, 1) << c.content;
    EXPECT_EQ(r.err, "mutab: rate file r.txt: " + c.reason + "\n");
    r = mutab(dir, {}, "3\nr.txt\n0.9\nx\n");
    EXPECT_EQ(r.exit_status, 1) << c.content;
    // The dialogue puts its general text after the reason, so the user sees both.
    EXPECT_TRUE(contains(r.out, "Enter mutation rates file:\nThe rate file r.txt: " + c.reason +
                                    ".\nImput file does not exist or has incorrect format...\n"))
        << r.out;
    // A refused file leaves no table and no record, after either mode.
    EXPECT_EQ(entries(dir), std::set<std::string>{"r.txt"});
  }
  // Not a regular file: refused before it is opened (a pipe could block).
  TempDir dir;
  // This device gives zero bytes without end, so a program that began to read it would not reach
  // the end of the file.
  const RunResult r = mutab(dir, {"--rates", "/dev/zero", "--bias", "0.9"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "mutab: rate file /dev/zero: not a regular file\n");
}

// The tests run as root, for whom permissions do not stop a write: a
// directory in the way of a file, a file size limit and a full device stand
// in for a read-only directory and a full disk.
TEST(MutabCommandLine, WriteFailuresAreReportedAndLeaveNothingHalfWritten) {
  {
    TempDir dir;
    // A directory of that name cannot be replaced by a file, and this stops root as well. It
    // blocks the second of the three tables.
    std::filesystem::create_directory(dir.file("H2.txt"));
    const RunResult r = mutab(dir, {"--homogeneous", "1-3", "--bias", "0.9"});
    EXPECT_EQ(r.exit_status, 1);
    // The tables are made in ascending order and the run stops at the first failure: H1.txt stays
    // and is reported, and H3.txt is not made.
    EXPECT_EQ(r.out, "H1.txt: written\n");
    EXPECT_EQ(r.err, "mutab: cannot write H2.txt: Is a directory\n");
    // H1.txt keeps its record, while the failed H2.txt has none and leaves no temporary file. A
    // record without its table could mislead a later run.
    EXPECT_EQ(entries(dir), (std::set<std::string>{"H1.txt", "H1.txt.settings", "H2.txt"}));
  }
  {
    TempDir dir;
    // This earlier table has no record, so the run has to make a new one and comes to the write
    // that fails.
    write_file(dir.file("Gam_H5.txt"), "an earlier table\n");
    // The shell takes the first word after the script as $0 and the rest as $@, so exec turns it
    // into mutab with its arguments. Going over the size limit would normally kill the process
    // with SIGXFSZ. The signal is ignored and stays ignored across exec, so the write fails with
    // "File too large" and the program can report it.
    const RunResult r = run_program(
        "/bin/sh",
        {"-c", "ulimit -f 8; trap '' XFSZ; exec \"$0\" \"$@\"", MUTAB_BIN, "--gamma", "5",
         "--alpha", "1", "--bias", "0.9"},
        "", dir.path(), 60);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "mutab: cannot write Gam_H5.txt: File too large\n");
    EXPECT_EQ(entries(dir), std::set<std::string>{"Gam_H5.txt"});
    // The old content survives a failed run, so the table must not be opened for overwriting
    // before the new one is complete.
    EXPECT_EQ(read_file(dir.file("Gam_H5.txt")), "an earlier table\n");
  }
  {
    TempDir dir;
    // Every write to /dev/full fails for lack of space. Short output may sit in a buffer until the
    // program ends, so the error can appear as late as the last flush and still has to turn the
    // status into 1.
    const RunResult r = run_program(
        "/bin/sh", {"-c", "exec \"$0\" \"$@\" > /dev/full", MUTAB_BIN, "--homogeneous", "1",
                    "--bias", "0.9"},
        "", dir.path(), 60);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "mutab: cannot write to the standard output\n");
  }
}

TEST(MutabDialogue, WriteFailuresEndTheRunWithoutTheClosingText) {
  {
    TempDir dir;
    std::filesystem::create_directory(dir.file("H2.txt"));
    const RunResult r = mutab(dir, {}, "1\n3\n0.9\nx\n");
    EXPECT_EQ(r.exit_status, 1);
    // The step to 2 is announced before its table is written, so the progress line comes first.
    // The message then names the last complete table, which tells the user what can be used.
    EXPECT_TRUE(contains(r.out, "We did iterate from n=1... to 2\n\nCould not write H2.txt: Is a "
                                "directory. The tables before it are written, the last is "
                                "H1.txt. mutab stops.\nHit any key and [enter] to finish..."))
        << r.out;
    EXPECT_FALSE(contains(r.out, "The computations are now over"));
    EXPECT_TRUE(file_exists(dir.file("H1.txt")));
    EXPECT_FALSE(file_exists(dir.file("H3.txt")));
  }
  {
    TempDir dir;
    // Opening through the link works and the writing fails, unlike the directory case above, where
    // the file cannot be opened. Errors must therefore be noticed while writing or closing too.
    std::filesystem::create_symlink("/dev/full", dir.file("Gam_H4.txt"));
    const RunResult r = mutab(dir, {}, "2\n4\n0.5\n0.9\nx\n");
    EXPECT_EQ(r.exit_status, 1);
    // This task makes a single table, so the sentence about tables written before it is left out.
    EXPECT_TRUE(contains(r.out, "\nCould not write Gam_H4.txt: No space left on device. mutab "
                                "stops.\n"))
        << r.out;
    EXPECT_FALSE(contains(r.out, "The computations are now over"));
  }
  // The rate files of tasks 1 and 2 are read back: when one cannot be
  // written nothing is computed (an older file must not be read instead).
  for (const std::string& input : {std::string("1\n3\n0.9\nx\n"), std::string("2\n3\n0.5\n0.9\n")}) {
    TempDir dir;
    // The first answer is the task number and decides which rate file the run has to write.
    const char* name = input[0] == '1' ? "homo_r.txt" : "gamma_r.txt";
    std::filesystem::create_directory(dir.file(name));
    const RunResult r = mutab(dir, {}, input);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_TRUE(contains(r.out, std::string("\nCould not write ") + name +
                                    ": Is a directory. Nothing was computed.\n"))
        << r.out;
    EXPECT_FALSE(contains(r.out, "We did iterate"));
    // The closing text says "of the sequences" and the question for the length says "of your
    // sequences", so this finds the closing text and not the question.
    EXPECT_FALSE(contains(r.out, "maximum length of the sequences"));
  }
}

// A directory without write permission.  Root writes anyway, so as root
// the program runs as the user "nobody" (through setpriv).
TEST(MutabCommandLine, AReadOnlyDirectoryIsReportedInBothModes) {
  // Without root the program is started directly. As root, setpriv becomes the program, and mutab
  // is the last of the words put before its own arguments.
  std::string program = MUTAB_BIN;
  std::vector<std::string> prefix;
  if (::geteuid() == 0) {
    // Root is not held back by the directory's mode, so without setpriv the test would prove
    // nothing and is skipped.
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "root without setpriv";
    program = "/usr/bin/setpriv";
    // Clearing the groups matters as well: otherwise the process would keep root's additional
    // groups after the user has changed.
    prefix = {"--reuid=65534", "--regid=65534", "--clear-groups", MUTAB_BIN};
  }
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string message;
  };
  // The expected names show which file each run writes first: homo_r.txt for task 1, test_gam.txt
  // for task 2, and the table itself on the command line, which writes no rate file.
  const std::vector<Case> cases = {
      {{}, "1\n3\n0.9\nx\n", "\nCould not write homo_r.txt: Permission denied. Nothing was computed.\n"},
      {{}, "2\n3\n0.5\n0.9\nx\n", "\nCould not write test_gam.txt: Permission denied. Nothing was computed.\n"},
      {{"--gamma", "3", "--alpha", "0.5", "--bias", "0.9"}, "",
       "mutab: cannot write Gam_H3.txt: Permission denied\n"}};
  for (const Case& c : cases) {
    TempDir dir;
    // Mode 0555 lets any user enter and list the directory but not create files in it. It is set
    // before the run and set back at the end of the round.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    std::vector<std::string> args = prefix;
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run_program(program, args, c.input, dir.path(), 60);
    EXPECT_EQ(r.exit_status, 1) << c.input;
    // The whole output is added on failure because the message may have gone to the other stream.
    EXPECT_TRUE(contains(c.args.empty() ? r.out : r.err, c.message)) << r.out << r.err;
    EXPECT_FALSE(contains(r.out, "We did iterate"));
    EXPECT_FALSE(contains(r.out, "maximum length of the sequences"));
    EXPECT_TRUE(entries(dir).empty());
    ::chmod(dir.path().c_str(), 0700);
  }
}

TEST(MutabDialogue, ANumberTooLargeForItsQuestionIsSaidSo) {
  // 99999999999 is beyond a 32-bit int and is given at the menu. 1e99 fits a double but not a
  // float, whose limit is about 3.4e38; it is given once as the bias and once as the shape.
  for (const std::string& input : {std::string("99999999999\n"), std::string("1\n3\n1e99\n"),
                                   std::string("2\n3\n1e99\n")}) {
    TempDir dir;
    const RunResult r = mutab(dir, {}, input);
    EXPECT_EQ(r.exit_status, 1) << input;
    // Not the text for ended input or a non-number: these answers are well-formed numbers, and the
    // user is told that their size is the trouble. The program stops instead of asking again.
    const std::string end = "\nThe number entered is too large for this question: mutab stops.\n";
    // Guards the subtraction in the next line, which would wrap around if the output were shorter
    // than the expected ending.
    ASSERT_GE(r.out.size(), end.size());
    EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end) << input;
  }
}

}  // namespace
