/*
 * Drives mutab's question-and-answer mode as a child process and checks what a user would see. A
 * test puts any rate files it needs in a fresh temporary directory and passes scripted answers to
 * run_mutab, which starts the program there without arguments. It then compares the exit status,
 * the console text and the files left in that directory. Expected console text is put together
 * from the shared prompt constants and progress(), so a changed prompt has to be changed here too.
 * Answers must follow the order of the questions: task, size or file name, shape for gamma rates,
 * bias, and a last word for the closing prompt.
 */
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

// Matched byte for byte in the whole-console comparisons, so a changed blank line or tab fails
// those tests.
const std::string kBanner =
    "Utility that will allow you to compute the required data files\n"
    "used by the demographic parameter estimation program\n"
    "\t\t\ttaufit.exe\n\n\n"
    "H-table generator for the mismatch rate models of taufit\n"
    "Population genetics tools, console edition\n\n"
    "---------------------------------------------------------------\n\n";
// Ends without a line break. Typed answers are not echoed into the captured output, so whatever
// the program prints next follows directly.
const std::string kMenu =
    "Enter: 1) for Homogen mutation rates\n"
    "       2) for Gamma distributed mutation rates\n"
    "       3) for an arbitrary mutation rate file ";
const std::string kTbPrompt = "Enter transition bias ( > 0 and < 1 ):";
// The leading line break ends the line of the question that was left unanswered.
const std::string kEnded = "\nInput ended or was not a number: mutab stops.\n";
const std::string kRejected =
    "Imput file does not exist or has incorrect format...\nHit any key and [enter] to finish...";

// The empty argument list is what selects the dialogue. A timeout is only an expectation, so the
// caller still gets the result; a program that keeps asking after its input has ended shows up
// here.
RunResult run_mutab(const TempDir& dir, const std::string& input) {
  RunResult r = run_program(MUTAB_BIN, {}, input, dir.path(), 120);
  EXPECT_FALSE(r.timed_out) << "input: " << input;
  return r;
}

std::string progress(int from, int to) {
  std::string s;
  for (int n = from; n < to; ++n)
    s += "We did iterate from n=" + std::to_string(n) + "... to " + std::to_string(n + 1) + "\n";
  return s;
}

// The search resumes one character after a match, so overlapping matches would count too; the
// texts searched for here cannot overlap themselves.
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

// The answers 0 and 4 lie just outside the menu's 1 to 3, so the menu appears three times before
// task 1 is taken with length 3 and bias 0.95.
TEST(MutabCli, HomogeneousRatesUpToThreeSitesWholeConsole) {
  TempDir dir;
  const RunResult r = run_mutab(dir, "0\n4\n1\n3\n0.95\nx\n");
  EXPECT_EQ(r.exit_status, 0);
  const std::string invalid = "\n Invalid task number....\n";
  EXPECT_EQ(r.out, kBanner + kMenu + invalid + kMenu + invalid + kMenu +
                       "\nPlease enter the maximum length of your sequences" + kTbPrompt +
                       progress(0, 3) +
                       "\nThe computations are now over.\nThe results are stored in "
                       "    the files:\n \t\th1.txt, h2.txt, .... , h3.txt    \nwhere 3 was the "
                       "maximum length of the sequences you entered\n"
                       "Hit any key and [enter] to finish...");
  EXPECT_EQ(read_file(dir.file("homo_r.txt")), "1.0\n1.0\n1.0\n");
  for (int n = 1; n <= 3; ++n) {
    const std::string text = read_file(dir.file("H" + std::to_string(n) + ".txt"));
    // The length is the digits of n plus the five characters of "\n300\n": for n = 1 the first six
    // characters are compared.
    EXPECT_EQ(text.substr(0, std::to_string(n).size() + 5), std::to_string(n) + "\n300\n");
    // Two header lines, then n + 1 rows of 300 values with a separator line after each row: for n
    // = 3 that is 2 + 4 * 301 = 1206 lines.
    EXPECT_EQ(count(text, "\n"), static_cast<size_t>(2 + (n + 1) * 301)) << n;
    EXPECT_EQ(count(text, "* nb diffs:"), static_cast<size_t>(n + 1));
  }
  EXPECT_FALSE(file_exists(dir.file("H4.txt")));
}

TEST(MutabCli, ZeroLengthComputesNothingButCloses) {
  TempDir dir;
  const RunResult r = run_mutab(dir, "1\n0\n0.95\nx\n");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(read_file(dir.file("homo_r.txt")), "");
  EXPECT_EQ(count(r.out, "We did iterate"), 0u);
  // The closing text is still printed and names h0.txt, although no table of that name is made.
  EXPECT_NE(r.out.find(".... , h0.txt    \nwhere 0 was the maximum length"), std::string::npos);
  EXPECT_FALSE(file_exists(dir.file("H0.txt")));
  EXPECT_FALSE(file_exists(dir.file("H1.txt")));
}

// Both ends are tried, 1.5 and -0.1, so the question appears three times. The value 1 passes
// although the prompt says below 1.
TEST(MutabCli, TransitionBiasOutsideZeroOneIsAskedAgainAndOneIsAccepted) {
  TempDir dir;
  const RunResult r = run_mutab(dir, "1\n1\n1.5\n-0.1\n1\nx\n");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(count(r.out, kTbPrompt), 3u);
  // tb = 1: one site hit twice is back to its state, three times it differs.
  const std::string text = read_file(dir.file("H1.txt"));
  // Twelve characters cover the header and the first three values of the row for 0 differences: no
  // hit leaves the site equal (1), one hit changes it (0), two hits restore it (1).
  EXPECT_EQ(text.substr(0, 12), "1\n300\n1\n0\n1\n");
}

// Sizes 0 and -3 and shapes -1 and 0 are refused before 6 and 0.25 are taken. Separate directories
// keep the second run from finding files of the first.
TEST(MutabCli, GammaRatesTwiceWithTheSameAnswersGiveTheSameFiles) {
  TempDir first, second;
  const std::string input = "2\n0\n-3\n6\n-1\n0\n0.25\n0.95\nx\n";
  const RunResult a = run_mutab(first, input);
  const RunResult b = run_mutab(second, input);
  EXPECT_EQ(a.exit_status, 0);
  // The rates are random draws, so equal output and files need the same starting seed in both
  // runs.
  EXPECT_EQ(a.out, b.out);
  EXPECT_NE(a.out.find("\nExamples of settings for Human MtDNA:\n"
                       "   HVI: n=300, alpha=0.25   HVII: n=300, alpha=0.14 \n"
                       "Enter number of loci (n=1, 2, 3...):"),
            std::string::npos);
  EXPECT_EQ(count(a.out, "The number of loci should be at least 1....\n"), 2u);
  EXPECT_EQ(count(a.out, "alpha should be positive....\nEnter alpha value (alpha > 0):"), 2u);
  EXPECT_NE(a.out.find(progress(0, 6) +
                       "\nThe computations are now over.\nThe results are stored in     the "
                       "file:\n \t\tGam_H6.txt    where 6\n was the length of the sequence.\n"
                       "Hit any key and [enter] to finish..."),
            std::string::npos);
  for (const char* name : {"gamma_r.txt", "Gam_H6.txt", "test_gam.txt"}) {
    ASSERT_TRUE(file_exists(first.file(name))) << name;
    EXPECT_EQ(read_file(first.file(name)), read_file(second.file(name))) << name;
  }
  EXPECT_EQ(count(read_file(first.file("gamma_r.txt")), "\n"), 6u);
}

TEST(MutabCli, RateFileIsNormalised) {
  TempDir dir;
  write_file(dir.file("rates.txt"), "1\n2\n0.5\n");
  write_file(dir.file("scaled.txt"), "2\r\n\r\n4\r\n1\r\n");
  const RunResult r = run_mutab(dir, "3\nrates.txt\n0.95\nx\n");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_NE(r.out.find("Enter mutation rates file:" + kTbPrompt + progress(0, 3)),
            std::string::npos);
  EXPECT_NE(r.out.find("the file:\n \t\tArb_H3.txt    where 3\n was the length of the sequence."),
            std::string::npos);
  const std::string table = read_file(dir.file("Arb_H3.txt"));
  // Without this check, two empty tables would satisfy the equality below.
  ASSERT_FALSE(table.empty());
  // Same shares 2/7, 4/7, 1/7 from a differently scaled file: same table.
  TempDir other;
  // Carriage returns and the blank line must not count as rates: a fourth rate would put the table
  // in Arb_H4.txt.
  write_file(other.file("scaled.txt"), "2\r\n\r\n4\r\n1\r\n");
  run_mutab(other, "3\nscaled.txt\n0.95\nx\n");
  EXPECT_TRUE(read_file(other.file("Arb_H3.txt")) == table);
  // Equal rates give another table.
  TempDir equal;
  write_file(equal.file("r.txt"), "1\n1\n1\n");
  run_mutab(equal, "3\nr.txt\n0.95\nx\n");
  // The control for the equality above: the table does depend on the shares, not just on the
  // number of sites.
  EXPECT_FALSE(read_file(equal.file("Arb_H3.txt")) == table);
}

TEST(MutabCli, RejectedOrMissingRateFilesEndWithTheMessage) {
  TempDir dir;
  std::string lines;
  for (int i = 0; i < 1000; ++i) lines += "1\n";
  write_file(dir.file("r1000.txt"), lines);
  // These rates sum to 0.000001, which is refused like a missing file. The bias question is not
  // reached, so "x" answers the closing prompt.
  write_file(dir.file("tiny.txt"), "0.000001\n0\n");
  for (const char* name : {"tiny.txt", "absent.txt"}) {
    const RunResult r = run_mutab(dir, std::string("3\n") + name + "\nx\n");
    EXPECT_EQ(r.exit_status, 1) << name;
    EXPECT_EQ(r.out, kBanner + kMenu + "Enter mutation rates file:" + kRejected) << name;
  }
  // More rates than the largest table: the reason instead of the general text.
  const RunResult r = run_mutab(dir, "3\nr1000.txt\nx\n");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, kBanner + kMenu + "Enter mutation rates file:\nThe rate file r1000.txt has "
                   "1000 or more rates: the largest table mutab can build has 959 sites.\n"
                   "Hit any key and [enter] to finish...");
  EXPECT_FALSE(file_exists(dir.file("Arb_H1000.txt")));
}

TEST(MutabCli, LongRateFileNameIsUsedWhole) {
  TempDir dir;
  // A name cut short would match no file in the directory, and the run would end with the
  // rejection message instead of a table for the two rates.
  const std::string name(150, 'r');
  write_file(dir.file(name), "1\n1\n");
  const RunResult r = run_mutab(dir, "3\n" + name + "\n0.95\nx\n");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(file_exists(dir.file("Arb_H2.txt")));
}

// The inputs stop at different questions: the menu, the length, the number of loci, the shape, the
// file name and the bias. "2\n-1\n" ends while a refused number is being asked again.
TEST(MutabCli, EndOfInputOrNonNumbersNeverSpin) {
  const char* inputs[] = {"",          "abc\n",    "1\n",        "1\nmany\n", "1\n3\n",
                          "1\n3\nx\n", "2\n",      "2\n5\n",     "2\n5\nx\n", "2\n-1\n",
                          "3\n",       "3\nr.txt\n"};
  for (const char* input : inputs) {
    TempDir dir;
    // Needed by the last input, which has to get past the file name and run out at the bias
    // question.
    write_file(dir.file("r.txt"), "1\n");
    const RunResult r = run_mutab(dir, input);
    EXPECT_EQ(r.exit_status, 1) << input;
    // For a shorter output the subtraction below would wrap around and substr would throw.
    ASSERT_GE(r.out.size(), kEnded.size()) << input;
    EXPECT_EQ(r.out.substr(r.out.size() - kEnded.size()), kEnded) << input;
  }
}

// A "mut_rates.txt" shorter than the run: each length is visited once and
// the run ends.
TEST(MutabCli, ShortMutRatesFileDoesNotKeepTheLoopGoing) {
  TempDir dir;
  write_file(dir.file("mut_rates.txt"), "1\n1\n");
  const RunResult r = run_mutab(dir, "1\n4\n0.95\nx\n");
  EXPECT_EQ(r.exit_status, 0);
  // The two rates in the file set the size of the work: two steps, and H2.txt as the table, while
  // the closing text still gives the length typed, 4.
  EXPECT_EQ(count(r.out, "We did iterate"), 2u);
  EXPECT_NE(r.out.find("h4.txt    \nwhere 4 was"), std::string::npos);
  EXPECT_TRUE(file_exists(dir.file("H2.txt")));
  EXPECT_FALSE(file_exists(dir.file("H1.txt")));
  EXPECT_FALSE(file_exists(dir.file("H3.txt")));
}

TEST(MutabCli, FirstSitesOfRateZeroWriteNoInvalidNumbers) {
  TempDir dir;
  // The first one and the first two rates sum to 0, so dividing by such a partial sum would give
  // 0/0, printed as nan.
  write_file(dir.file("r.txt"), "0\n0\n1\n2\n");
  const RunResult r = run_mutab(dir, "3\nr.txt\n0.95\nx\n");
  EXPECT_EQ(r.exit_status, 0);
  const std::string text = read_file(dir.file("Arb_H4.txt"));
  ASSERT_EQ(count(text, "\n"), static_cast<size_t>(2 + 5 * 301));
  EXPECT_EQ(text.find("nan"), std::string::npos);
  EXPECT_EQ(text.find("inf"), std::string::npos);
}

}  // namespace
