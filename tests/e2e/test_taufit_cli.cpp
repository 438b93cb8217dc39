// taufit run as a program: the four argument forms, the dialogue texts,
// result-file names, the summary header, the reading stage and its console
// texts, and that the end of input never hangs.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/summary_header.h"

namespace {

using testsupport::file_exists;
using testsupport::read_file;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::write_file;

const std::string kFrontend = std::string(DATA_DIR) + "/frontend";
const char kTwoRate[] = "5\n2\n2.5\n1 5 50\n12\n30\n55\n";
const std::string kHeader = testsupport::kSummaryHeader;
const char kBuildTwoRate[] = "\nBuilding the two-rate matrix with:\n\tm1=2\n\tm2=3\n\tr=2.5...done!\n";
// Both of these endings leave with exit status 0, so a test tells them from a finished run by the
// text and by the absence of output files.
const char kEndOfInput[] = "\nEnd of console input: taufit ends without estimating.\n";
const char kNotANumber[] = "\nThe answer is not a number: taufit ends without estimating.\n";

// GoogleTest builds a new fixture object for each test, so every test starts with its own dir_.
// Runs inside one test share it: files of an earlier run are still there for the next, which the
// summary header test relies on.
class Cli : public ::testing::Test {
 protected:
  // in is the whole standard input; once it is used up, the program meets the end of input at its
  // next question. The time limit turns a program that waits for ever into a test failure. Exit
  // status 0 is expected even after reading faults and usage errors, so the outcome has to be
  // judged from the output and the files.
  RunResult run(const std::vector<std::string>& args, const std::string& in = "") {
    RunResult r = testsupport::run_program(TAUFIT_BIN, args, in, dir_.path(), 60);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 0);
    return r;
  }
  // Puts the class tables for kTwoRate in place. Without them a run on that input stops at the
  // first missing table.
  void tables() {
    testsupport::copy_files(kFrontend, {"H2.txt", "H3.txt"}, dir_.path());
  }
  std::string file(const std::string& name) { return read_file(dir_.file(name)); }
  bool exists(const std::string& name) { return file_exists(dir_.file(name)); }

  TempDir dir_;
};

bool starts_with(const std::string& s, const std::string& prefix) {
  // compare clamps the length to what s has, so a string shorter than the prefix is simply
  // unequal.
  return s.compare(0, prefix.size(), prefix) == 0;
}
bool ends_with(const std::string& s, const std::string& suffix) {
  // The length test must come first: for a shorter s the subtraction would wrap and compare would
  // throw.
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}
bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

TEST_F(Cli, FourArgumentsClampTheModel) {
  write_file(dir_.file("nrate.txt"), "9\n0.5\nGam_H9.txt\n1 5 50\n12\n30\n55\n");
  // Model 7 is brought down to 5, the n-rate model: the message names the table file given on the
  // third line of the input.
  RunResult r = run({"nrate.txt", "200", "7", "0.5"});
  EXPECT_TRUE(contains(r.out, "Hn input data file not found: Gam_H9.txt\n")) << r.out;
  EXPECT_TRUE(exists("nrate_res.xl"));
  // The run stopped at the missing table, before any estimate, yet the summary file has been begun
  // with its header.
  EXPECT_FALSE(contains(file("nrate_res.xl"), "Initial parameter values:"));
  EXPECT_TRUE(starts_with(file("glob_res.xl"), kHeader));

  write_file(dir_.file("three.txt"), "9\n2\n3\n2.5\n1 5 50\n12\n");
  // Model 3 is within range and stays. Its table for n=2 is missing, so the run ends before the
  // 100000 replicates would start.
  r = run({"three.txt", "100000", "3", "2"});
  EXPECT_TRUE(contains(r.out, "Hn input data file not found for n=2\n")) << r.out;

  // Model 1 becomes 2; -5 replicates become 0; rate 1.5 becomes 0.95.
  tables();
  write_file(dir_.file("pop1.txt"), kTwoRate);
  r = run({"pop1.txt", "-5", "1", "1.5"});
  EXPECT_TRUE(starts_with(r.out, kBuildTwoRate)) << r.out;
  const std::string res = file("pop1_res.xl");
  EXPECT_TRUE(starts_with(res, "We used the 2-rate model\n")) << res;
  EXPECT_TRUE(contains(res, "\t Transition rate:\t0.95\n")) << res;
  EXPECT_FALSE(contains(res, "Confidence intervals")) << res;
}

// The script answers the prompts in turn: a file that does not open, a good name with leading
// blanks, -3 replicates refused and 0 taken, three model answers, then the rate 0.5.
TEST_F(Cli, InteractiveDialogue) {
  tables();
  write_file(dir_.file("pop1.txt"), kTwoRate);
  // Models 6 and -1 are asked again; 0 is accepted and runs the two-rate model.
  RunResult r = run({}, "missing.txt\n  pop1.txt\n-3\n0\n6\n-1\n0\n0.5\n");
  const std::string question = "Mutation model to use: 2:2-rates, 3:3-rates, 4:4-rates, 5:n-rates: \n";
  const std::string banner_end = std::string(63, '-') + "\n\n";
  ASSERT_TRUE(starts_with(r.out,
                          "     ****** ESTIMATION OF DEMOGRAPHIC PARAMETER FROM ******\n"
                          "                 THE MISMATCH  DISTRIBUTION\n\n"
                          "\nPlease read help documentation carefully before use.\n\n\n"))
      << r.out;
  // The banner ends with 63 dashes and a blank line. Cutting there lets the dialogue be compared
  // from its first prompt without spelling out the credit lines.
  const auto after_banner = r.out.find(banner_end);
  ASSERT_NE(after_banner, std::string::npos) << r.out;
  const std::string dialogue = r.out.substr(after_banner + banner_end.size());
  const std::string ask_file = "Enter the name of the input file \ncontaining the mismatch distribution: ";
  // Input from a pipe is not echoed, so the prompts run together without the answers. The repeated
  // bootstrap question is worded differently from the first: it states the allowed range.
  EXPECT_TRUE(starts_with(dialogue, ask_file + "Unable to open input file (missing.txt) \n" + ask_file +
                                        "\nNumber of bootstrap to perform: "
                                        "\nNumber of bootstrap to perform (> or = 0): " +
                                        question + "Invalid selection..." + question +
                                        "Invalid selection..." + question +
                                        "Please enter transition rate: " + kBuildTwoRate))
      << dialogue;
  // Three credit lines between the banner's first part and the dashes.
  const std::string credits = r.out.substr(0, after_banner);
  EXPECT_TRUE(ends_with(credits, "\n")) << credits;
  EXPECT_TRUE(contains(file("pop1_res.xl"), "\t Transition rate:\t0.5\n"));
  EXPECT_TRUE(starts_with(file("glob_res.xl"), kHeader));
}

TEST_F(Cli, OneAndTwoArgumentForms) {
  tables();
  write_file(dir_.file("pop1.txt"), kTwoRate);
  RunResult r = run({"pop1.txt"}, "0\n2\n0.25\n");
  // With the file name alone, three answers are read: replicates, model and rate.
  EXPECT_TRUE(starts_with(r.out,
                          std::string("\nNumber of bootstraps to perform: "
                                      "Used mutation model: 2:2-rates, 3:3-rates, 4:4-rates, 5:n-rates: \n"
                                      "Please enter transition rate: ") + kBuildTwoRate))
      << r.out;
  EXPECT_TRUE(contains(file("pop1_res.xl"), "\t Transition rate:\t0.25\n"));

  // With two arguments no model is asked for: the answer 1 is taken as the transition rate, and
  // the two-rate matrix is built. The prompt of this form has no blank after the colon.
  r = run({"pop1.txt", "0"}, "1\n");
  EXPECT_TRUE(starts_with(r.out, std::string("Please enter transition rate:") + kBuildTwoRate)) << r.out;
  EXPECT_TRUE(contains(file("pop1_res.xl"), "\t Transition rate:\t1\n"));
}

// Opening pop1.txt at the prompt does not lead to an estimate, even when all four arguments were
// given: the program ends there and writes no output file.
TEST_F(Cli, ArgumentFileMissingAsksUntilOneOpensThenEnds) {
  write_file(dir_.file("pop1.txt"), kTwoRate);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"missing.txt"}, {"missing.txt", "3"}, {"missing.txt", "3", "2", "0.5"}}) {
    RunResult r = run(args, "other.txt\npop1.txt\n");
    // The whole output is compared. The message appears once, for the argument, while other.txt
    // just brings the same prompt again; pop1.txt answers the second prompt and nothing follows.
    EXPECT_EQ(r.out,
              "Unable to open input file (missing.txt)\n"
              "Input file containing the mismatch distribution: "
              "Input file containing the mismatch distribution: ");
    EXPECT_FALSE(exists("glob_res.xl"));
    EXPECT_FALSE(exists("pop1_res.xl"));
    EXPECT_FALSE(exists("missing_res.xl"));
  }
}

TEST_F(Cli, ResultFileNames) {
  const std::string long_name = std::string(200, 'L') + ".txt";
  // The name is cut at its last dot before _res.xl is added: pop.a.txt keeps pop.a, and data,
  // which has no dot, leaves an empty stem. The 200-letter name shows that the stem is not
  // shortened; with the suffix it has 207 characters.
  for (const auto& names : std::vector<std::pair<std::string, std::string>>{
           {"pop1.txt", "pop1_res.xl"},
           {"pop.a.txt", "pop.a_res.xl"},
           {"data", "_res.xl"},
           {long_name, std::string(200, 'L') + "_res.xl"}}) {
    // A sound input whose class table is missing: the run stops at the
    // tables and writes the Rogers and Harpending part only.
    write_file(dir_.file(names.first), kTwoRate);
    RunResult r = run({names.first, "0", "2", "0.5"});
    EXPECT_TRUE(starts_with(r.out, "Hn input data file not found for n=2\n")) << r.out;
    EXPECT_TRUE(starts_with(file(names.second), "After estimation: With Rogers an Harpendings model\n"))
        << names.first;
  }
}

TEST_F(Cli, SummaryHeaderWrittenOnce) {
  // A reading fault writes nothing; each run that passes the reading adds
  // its line below the one header.
  write_file(dir_.file("pop1.txt"), "5\n2\n2.5\n1 5 50\n0\n");  // counts sum to 0
  RunResult r = run({"pop1.txt", "0", "2", "0.5"});
  EXPECT_EQ(r.out, "The counts in input file sum to 0, aborting program...");
  EXPECT_FALSE(exists("glob_res.xl"));
  write_file(dir_.file("pop1.txt"), kTwoRate);
  run({"pop1.txt", "0", "2", "0.5"});
  // This run finds glob_res.xl already there and must add its line without a second header.
  run({"pop1.txt", "0", "2", "0.5"});
  const std::string text = file("glob_res.xl");
  ASSERT_TRUE(starts_with(text, kHeader)) << text;
  const std::string line = text.substr(std::string(kHeader).size());
  // With the header cut off, two line ends mean one line for each of the two runs that passed the
  // reading.
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 2) << text;
  EXPECT_EQ(line.find("Data file"), std::string::npos) << text;
}

TEST_F(Cli, ReadingFaultEndsTheProgram) {
  // The input is read before anything is written: the previous run's
  // result file is kept, and no summary file is begun.
  write_file(dir_.file("pop1_res.xl"), "results of the previous run\n");
  // Two equal leading numbers leave m2 = 1000 - 1000 = 0, which the reading refuses.
  write_file(dir_.file("pop1.txt"), "1000\n1000\n2.5\n1 5 50\n12\n");
  RunResult r = run({"pop1.txt", "0", "2", "0.5"});
  EXPECT_EQ(r.out, "Bad value for m2 in input file, aborting program...");
  EXPECT_EQ(file("pop1_res.xl"), "results of the previous run\n");
  EXPECT_FALSE(exists("glob_res.xl"));
}

TEST_F(Cli, CrLfInputReadsLikeLf) {
  tables();
  write_file(dir_.file("pop1.txt"), "5\r\n2\r\n2.5\r\n1 5 50\r\n12\r\n30\r\n55\r\n");
  RunResult r = run({"pop1.txt", "0", "2", "0.5"});
  EXPECT_TRUE(starts_with(r.out, kBuildTwoRate)) << r.out;
  // Here a file name is read from a line ending in \r\n. If the \r were kept, it would stand
  // between Gam_H9.txt and the line end in the message, and the comparison below would fail.
  write_file(dir_.file("nrate.txt"), "9\r\n0.5\r\nGam_H9.txt\r\n1 5 50\r\n12\r\n");
  r = run({"nrate.txt", "0", "5", "0.5"});
  EXPECT_TRUE(starts_with(r.out, "Hn input data file not found: Gam_H9.txt\n")) << r.out;
}

TEST_F(Cli, MissingClassTable) {
  // With H2.txt in place the message is about n=3, whereas a directory with neither table reports
  // n=2: the table for m1 is looked for before the one for m2.
  testsupport::copy_files(kFrontend, {"H2.txt"}, dir_.path());
  write_file(dir_.file("pop1.txt"), kTwoRate);
  RunResult r = run({"pop1.txt", "0", "2", "0.5"});
  EXPECT_TRUE(starts_with(r.out, "Hn input data file not found for n=3\n")) << r.out;
  // The matrix is announced after both tables have been found, so one missing table is enough to
  // keep the text away, along with the model line in the result file.
  EXPECT_FALSE(contains(r.out, "Building"));
  const std::string res = file("pop1_res.xl");
  EXPECT_FALSE(contains(res, "We used the")) << res;
  EXPECT_FALSE(contains(res, "Initial parameter values:")) << res;
}

TEST_F(Cli, EndOfInputAndNonNumbersNeverHang) {
  write_file(dir_.file("pop1.txt"), kTwoRate);
  // The rows run out of input, or give a word for a number, at the file name, replicates, model
  // and rate questions, some of them after a refused answer has repeated the question. The second
  // row has no line end after the name. A missing file leads back to the prompt even when all four
  // arguments are given.
  const struct {
    std::vector<std::string> args;
    std::string in;
    std::string ending;
  } cases[] = {
      {{}, "", kEndOfInput},
      {{}, "missing.txt", kEndOfInput},
      {{}, "pop1.txt\n", kEndOfInput},
      {{}, "pop1.txt\n-1\n", kEndOfInput},
      {{}, "pop1.txt\n0\n9\n", kEndOfInput},
      {{}, "pop1.txt\n0\n2\n", kEndOfInput},
      {{}, "pop1.txt\nten\n", kNotANumber},
      {{}, "pop1.txt\n0\n2\nx\n", kNotANumber},
      {{"pop1.txt"}, "", kEndOfInput},
      {{"pop1.txt"}, "0\nmodel\n", kNotANumber},
      {{"pop1.txt", "0"}, "", kEndOfInput},
      {{"missing.txt"}, "", kEndOfInput},
      {{"missing.txt", "0", "2", "0.5"}, "x.txt\n", kEndOfInput},
  };
  for (const auto& c : cases) {
    RunResult r = run(c.args, c.in);
    // Just the ending is compared, because the prompts before it differ from row to row.
    EXPECT_TRUE(ends_with(r.out, c.ending)) << c.in << "\n" << r.out;
    // The rows share one directory, so a file written by one of them would also fail the rows
    // after it.
    EXPECT_FALSE(exists("glob_res.xl")) << c.in;
    EXPECT_FALSE(exists("pop1_res.xl")) << c.in;
  }
}

TEST_F(Cli, OtherArgumentCountsGiveUsage) {
  // Three and five arguments lie outside the accepted counts of 0, 1, 2 and 4.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"a", "b", "c"}, {"a", "b", "c", "d", "e"}}) {
    RunResult r = run(args);
    EXPECT_TRUE(starts_with(r.out, "Usage:\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "taufit <input file> <bootstraps> <model> <transition rate>"));
    EXPECT_FALSE(exists("glob_res.xl"));
  }
}

TEST_F(Cli, TablesWrittenByMutabLoad) {
  // The table generator is driven through its own dialogue. tables() is not called here, so
  // reaching kBuildTwoRate below shows that this one run with 3 left H2.txt as well as H3.txt, in
  // a form that taufit reads.
  RunResult gen = testsupport::run_program(MUTAB_BIN, {}, "1\n3\n0.5\nx\n", dir_.path(), 60);
  ASSERT_FALSE(gen.timed_out);
  ASSERT_TRUE(exists("H3.txt")) << gen.out;
  write_file(dir_.file("pop1.txt"), kTwoRate);
  RunResult r = run({"pop1.txt", "0", "2", "0.5"});
  EXPECT_TRUE(starts_with(r.out, kBuildTwoRate)) << r.out;
  gen = testsupport::run_program(MUTAB_BIN, {}, "2\n20\n0.25\n0.5\nx\n", dir_.path(), 60);
  ASSERT_TRUE(exists("Gam_H20.txt")) << gen.out;
  // The input repeats the 20 and 0.25 given to the generator and names the file it wrote.
  write_file(dir_.file("nrate.txt"), "20\n0.25\nGam_H20.txt\n1 5 50\n12\n30\n55\n");
  r = run({"nrate.txt", "0", "5", "0.5"});
  // The messages about a missing table start with Hn, so their absence means that the table was
  // found.
  EXPECT_FALSE(contains(r.out, "Hn")) << r.out;
  EXPECT_TRUE(starts_with(file("nrate_res.xl"),
                          "We used the gamarate-rate model with following H-file: Gam_H20.txt\n"));
}

TEST_F(Cli, RatesLogEmptiedAtStart) {
  write_file(dir_.file("gamma_distr.txt"), "old rates\n");
  // Three arguments lead to the usage text, and even such a run empties the file: clearing it does
  // not depend on a valid call.
  run({"a", "b", "c"});
  EXPECT_EQ(file("gamma_distr.txt"), "");
}

}  // namespace
