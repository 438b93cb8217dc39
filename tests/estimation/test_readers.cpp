// The four input-file readers: fields, counts section and every fault,
// returned with its kind and the exact message the program prints before it
// ends (the readers themselves print nothing and never end the program).

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "taufit/estimation/ann_missmatch.h"
#include "tests/support/run_program.h"
#include "tests/support/scoped.h"

namespace {

// The record writes glob_res.xl into the working directory.
class Readers : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no reader runs unless the temporary
  // directory was entered.
  void SetUp() override { ASSERT_TRUE(dir_.entered()); }
  // gtest calls this even after a fatal failure in the body, so the working directory is restored
  // before the next test starts.
  void TearDown() override { ASSERT_TRUE(dir_.restore()); }

  // gtest builds a new fixture object for each test, so no two tests share this directory object.
  testsupport::InTempDir dir_;
};

// Where a reader puts its results. The arrays start at -7 and k and T at -1, values the tests do
// not expect back, so a slot or total that a reader leaves unwritten shows up instead of passing
// for a zero.
struct ReadOut {
  std::vector<float> x = std::vector<float>(ann_missmatch::kRunArraySize, -7.0f);
  std::vector<float> y = std::vector<float>(ann_missmatch::kRunArraySize, -7.0f);
  int k = -1;
  int T = -1;
};

// Sends the text to the reader for the model number; 2, 3 and 4 are named and any other number, 5
// in these tests, goes to the n-rate reader. The stream is built afresh for each call, but run is
// not reset: a caller that reuses one sees the earlier values wherever the reader does not write.
status read(ann_missmatch& r, int model, const std::string& text, ReadOut& run) {
  std::istringstream in(text);
  switch (model) {
    case 2: return r.read_two_rate(in, run.x.data(), run.y.data(), run.k, run.T);
    case 3: return r.read_three_rate(in, run.x.data(), run.y.data(), run.k, run.T);
    case 4: return r.read_four_rate(in, run.x.data(), run.y.data(), run.k, run.T);
    default: return r.read_n_rate(in, run.x.data(), run.y.data(), run.k, run.T);
  }
}

// A two-rate input: length 1000, m1 400, rate ratio 2.5, the three initial values, then the counts
// 12, 30 and 55. m2 is not in the file and follows as 1000 - 400 = 600. The line end after 55
// matters, because it raises k by one.
const char kWorked[] = "1000\n400\n2.5\n1.0 5.0 50.0\n12\n30\n55\n";

// Checks the arrays to their end, not just the part with data. Data start at index 1, so slot 0 is
// left out: x[i] must be i - 1, and y[i] must be the i-th count or 0 past the last one. With {12,
// 30, 55}, y[1] to y[3] hold the counts and y[4] onwards must be 0, so a leftover -7 fails.
void expect_counts(const ReadOut& run, const std::vector<float>& counts) {
  for (int i = 1; i < ann_missmatch::kRunArraySize; ++i) {
    EXPECT_EQ(run.x[i], static_cast<float>(i - 1)) << i;
    float expected = i <= static_cast<int>(counts.size()) ? counts[i - 1] : 0.0f;
    EXPECT_EQ(run.y[i], expected) << i;
  }
}

TEST_F(Readers, WorkedExampleTwoRate) {
  ann_missmatch r;
  ReadOut run;
  EXPECT_TRUE(read(r, 2, kWorked, run).ok);
  EXPECT_EQ(r.m1, 400);
  EXPECT_EQ(r.m2, 600);
  EXPECT_EQ(r.rate_ratio, 2.5f);
  EXPECT_EQ(r.tau, 1.0f);
  EXPECT_EQ(r.theta0, 5.0f);
  EXPECT_EQ(r.theta1, 50.0f);
  // Three counts give k = 4, since the line end after the last count adds one; class_count_plus1
  // is one more again.
  EXPECT_EQ(run.k, 4);
  EXPECT_EQ(run.T, 97);
  EXPECT_EQ(r.class_count_plus1, 5);
  EXPECT_EQ(r.pair_count, 97);
  // The sample size n comes from the number of pairs, n(n - 1)/2. For 97 pairs the solution is (1
  // + sqrt(1 + 8 x 97))/2 = 14.4, which is cut to 14; 14 sequences make 91 pairs and 15 make 105.
  EXPECT_EQ(r.sample_size, 14);
  expect_counts(run, {12, 30, 55});
}

// Dropping only the final line end lowers k from 4 to 3 and class_count_plus1 from 5 to 4, while
// the total and both arrays stay the same. Code that uses k as a number of classes has to allow
// for both forms.
TEST_F(Readers, LastLineWithoutLineEnd) {
  ann_missmatch r;
  ReadOut run;
  std::string text = kWorked;
  text.pop_back();
  read(r, 2, text, run);
  EXPECT_EQ(run.k, 3);
  EXPECT_EQ(run.T, 97);
  EXPECT_EQ(r.class_count_plus1, 4);
  expect_counts(run, {12, 30, 55});
}

TEST_F(Readers, CrLfReadsLikeLf) {
  for (int model : {2, 5}) {
    std::string lf = model == 2 ? std::string(kWorked)
                                : "357\n0.25\n  Gam_H357.txt\n1.0 5.0 50.0\n12\n30\n\n99\n";
    std::string crlf;
    // The conditional is evaluated before the append, so each line end becomes two characters and
    // each other character is copied as it is.
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    ann_missmatch a, b;
    ReadOut ra, rb;
    read(a, model, lf, ra);
    read(b, model, crlf, rb);
    EXPECT_EQ(ra.k, rb.k);
    EXPECT_EQ(ra.T, rb.T);
    // Compares the whole vectors, slot 0 included, so the two line-end forms must also leave the
    // same slots unwritten.
    EXPECT_EQ(ra.x, rb.x);
    EXPECT_EQ(ra.y, rb.y);
    EXPECT_EQ(a.h_file_name, b.h_file_name);
    EXPECT_EQ(a.tau, b.tau);
    EXPECT_EQ(a.theta1, b.theta1);
    if (model == 5) {
      // The leading blanks are dropped and no carriage return may stay at the end, or the name
      // would not match the file.
      EXPECT_EQ(b.h_file_name, "Gam_H357.txt");
      EXPECT_EQ(rb.k, 3);  // the blank line ends the counts
      // 12 + 30; the 99 after the blank line is not added. In the CR LF text that line holds a
      // lone carriage return and must still count as blank.
      EXPECT_EQ(rb.T, 42);
    }
  }
}

TEST_F(Readers, OtherModelsStoreTheirFields) {
  ann_missmatch r3, r4, r5;
  ReadOut run;
  // The initial values may be parted by tabs or several blanks in this model, and text after the
  // third is ignored.
  read(r3, 3, "1000\n300\n500\n0.5\n1\t 2  3 extra\n7\n", run);
  EXPECT_EQ(r3.m1, 300);
  EXPECT_EQ(r3.m2, 500);
  EXPECT_EQ(r3.m3, 200);
  EXPECT_EQ(r3.rate_ratio, 0.5f);
  EXPECT_EQ(r3.theta1, 3.0f);
  read(r4, 4, "10\n300\n500\n700\n2\n3\n1 2 3\n7 pairs\n", run);  // L is not tied to m1+m2+m3
  EXPECT_EQ(r4.m1, 300);
  EXPECT_EQ(r4.m2, 500);
  EXPECT_EQ(r4.m3, 700);
  EXPECT_EQ(r4.rate_ratio1, 2.0f);
  EXPECT_EQ(r4.rate_ratio2, 3.0f);
  EXPECT_EQ(run.T, 7);  // "7 pairs" counts 7
  const std::string long_name(300, 'G');
  // A word after a number is allowed when a blank parts them. The table name is the rest of its
  // line without the leading blank, so the inner " x" stays, and 300 characters must come through
  // uncut.
  read(r5, 5, "357 sites\n0.25 alpha\n " + long_name + " x\n6\t1 50\n10\n", run);
  EXPECT_EQ(r5.m1, 357);
  EXPECT_EQ(r5.gamma_alpha, 0.25f);
  EXPECT_EQ(r5.h_file_name, long_name + " x");
  EXPECT_EQ(r5.tau, 6.0f);
  EXPECT_EQ(r5.theta0, 1.0f);
  EXPECT_EQ(r5.theta1, 50.0f);
}

TEST_F(Readers, CountsSection) {
  ann_missmatch r;
  ReadOut run;
  // 45 counts summing to 4950: n = 100.
  std::string text = "1000\n400\n2.5\n1 5 50\n";
  for (int i = 0; i < 45; ++i) text += "110\n";
  read(r, 2, text, run);
  EXPECT_EQ(run.T, 4950);
  EXPECT_EQ(r.sample_size, 100);
  EXPECT_EQ(run.k, 46);

  // A blank line ends the section; non-numeric and negative counts are kept.
  read(r, 2, "1000\n400\n2.5\n1 5 50\n12\nabc\n-2\n   \n30\n", run);
  // Three lines are taken, plus one for the line end. "abc" counts as 0, giving 12 + 0 - 2 = 10,
  // and the line of blanks ends the section before 30.
  EXPECT_EQ(run.k, 4);
  EXPECT_EQ(run.T, 10);
  expect_counts(run, {12, 0, -2});

  // 99 count lines (the most allowed) and a final line end: k = 100, and the
  // arrays stay defined past the data.
  text = "1000\n400\n2.5\n1 5 50\n";
  for (int i = 0; i < 99; ++i) text += "1\n";
  read(r, 2, text, run);
  EXPECT_EQ(run.k, 100);
  EXPECT_EQ(run.T, 99);
  // 99 pairs solve to n = 14.58, so this would be 15 if the size were rounded instead of cut.
  EXPECT_EQ(r.sample_size, 14);
  EXPECT_EQ(run.x[100], 99.0f);
  EXPECT_EQ(run.y[100], 0.0f);
  EXPECT_EQ(run.y[109], 0.0f);
}

// One faulty input. A reader returns a single fault, so the message must be that of the first one
// it meets in the text.
struct FailureCase {
  int model;
  std::string text;
  std::string message;
};

// The reader returns the fault with its message, and prints nothing.
void expect_message(const FailureCase& c) {
  // A new record and new arrays for each case keep one fault from affecting the next. The checks
  // are EXPECTs, so one failing case does not hide those after it.
  ann_missmatch r;
  ReadOut run;
  testsupport::CoutCapture console;
  const status read_status = read(r, c.model, c.text, run);
  EXPECT_EQ(console.str(), "") << "model " << c.model << ": " << c.text;
  EXPECT_FALSE(read_status.ok) << "model " << c.model << ": " << c.text;
  EXPECT_EQ(read_status.kind, status_kind::bad_input) << "model " << c.model << ": " << c.text;
  EXPECT_EQ(read_status.message, c.message) << "model " << c.model << ": " << c.text;
}

// One count line more than the model takes: 99 for the four-rate model,
// 199 for the two-rate model.
std::string counts_beyond(int model) {
  // Any model other than 4 gets the two-rate header and 200 lines, so another model needs its own
  // branch here.
  std::string text = model == 4 ? "1000\n400\n300\n200\n2.5\n2\n1 5 50\n"
                                : "1000\n400\n2.5\n1 5 50\n";
  for (int i = 0; i < (model == 4 ? 100 : 200); ++i) text += "1\n";
  return text;
}

TEST_F(Readers, EveryFailureIsReturnedWithItsMessage) {
  // "Unable to read" stands for a field that is blank or absent, "Bad value" for one that is there
  // but not acceptable.
  const std::string L = "Unable to read sequence length in input file, aborting program...";
  const std::string badL = "Bad value for sequence length in input file, aborting program...";
  const std::string m1 = "Unable to read m1 in input file, aborting program...";
  const std::string badm1 = "Bad value for m1 in input file, aborting program...";
  const std::string m2 = "Unable to read m2 in input file, aborting program...";
  const std::string badm2 = "Bad value for m2 in input file, aborting program...";
  const std::string m3 = "Unable to read m3 in input file, aborting program...";
  const std::string badm3 = "Bad value for m3 in input file, aborting program...";
  const std::string r = "Unable to read mutation ratio in input file, aborting program...";
  const std::string badr = "Bad value for mutation ratio in input file, aborting program...";
  const std::string iv = "Unable to read some initial values, aborting program...";
  const std::string badiv = "Bad value for some initial values, aborting program...";
  // Some faults lie in derived values: a two-rate m1 of 1000 in a length of 1000 leaves m2 = 0,
  // and 1000 - 400 - 600 leaves m3 = 0. In model 5 two blanks between the initial values make them
  // unreadable, unlike in model 3. The last row has two counts that each fit an int while their
  // sum, 2147483648, does not.
  const FailureCase cases[] = {
      {2, "", L},
      {2, "\n400\n", L},
      {3, "  \t\n", L},
      {2, "abc\n400\n", badL},
      {4, "-5\n", badL},
      {2, "1000\n\n", m1},
      {2, "1000\n0\n", badm1},
      {3, "1000\nx\n", badm1},
      {2, "1000\n1000\n2.5\n1 5 50\n1\n", badm2},
      {3, "1000\n400\n\n", m2},
      {3, "1000\n400\n-1\n", badm2},
      {3, "1000\n400\n600\n2.5\n1 5 50\n1\n", "Bad value for m3, aborting program..."},
      {4, "1000\n400\n300\n\n", m3},
      {4, "1000\n400\n300\n0\n", badm3},
      {2, "1000\n400\n\n", r},
      {2, "1000\n400\n0\n", badr},
      {3, "1000\n400\n300\nnan\n", badr},
      {4, "10\n4\n3\n2\n0.5\n\n", r},
      {4, "10\n4\n3\n2\n0.5\n-1\n", badr},
      {2, "1000\n400\n2.5\n1 5 0\n1\n", badiv},
      {2, "1000\n400\n2.5\n1 5\n1\n", iv},
      {4, "10\n4\n3\n2\n0.5\n2\n0 5 50\n", badiv},
      {5, "357\n0.25\nGam_H357.txt\n1  5 50\n1\n", iv},
      {5, "357\n0.25\nGam_H357.txt\n1 5 -50\n1\n", badiv},
      {5, "", iv},
      {4, counts_beyond(4), "Too many count lines in input file (at most 99), aborting program..."},
      {2, counts_beyond(2), "Too many count lines in input file (at most 199), aborting program..."},
      {2, "1000\n400\n2.5\n1 5 50\n0\n0\n", "The counts in input file sum to 0, aborting program..."},
      {5, "357\n0.25\nG.txt\n1 5 50\n\n", "The counts in input file sum to 0, aborting program..."},
      {2, "1000\n400\n2.5\n1 5 50\n2147483647\n1\n",
       "Total of the counts too large in input file, aborting program..."},
  };
  for (const auto& c : cases) expect_message(c);
}

// Numbers that are not whole numbers, not finite, or beyond what the H
// tables (20000 sites a class) and the model matrices (rate ratios in
// [1e-30, 1e30]) hold.
TEST_F(Readers, OutOfRangeAndNonFiniteFieldsAreRefused) {
  const std::string badL = "Bad value for sequence length in input file, aborting program...";
  const std::string L = "Unable to read sequence length in input file, aborting program...";
  const std::string badm1 = "Bad value for m1 in input file, aborting program...";
  const std::string badm2 = "Bad value for m2 in input file, aborting program...";
  const std::string badm3 = "Bad value for m3 in input file, aborting program...";
  const std::string badr = "Bad value for mutation ratio in input file, aborting program...";
  const std::string badiv = "Bad value for some initial values, aborting program...";
  const std::string alpha = "Unable to read alpha in input file, aborting program...";
  const std::string badalpha = "Bad value for alpha in input file, aborting program...";
  // A valid remainder for model 5, so that the field under test is the only fault in the text.
  const std::string tail = "\n1 5 50\n12\n";
  // The number in the message counts from the first count line, not from the top of the file.
  auto count = [](int line) {
    return "Bad value for count line " + std::to_string(line) + " in input file, aborting program...";
  };
  // Limits also hold for derived values: 20401 - 400 and 41000 - 1000 - 19999 both leave 20001
  // sites, one too many. Exponents are refused in whole-number fields, even 1e3, but not in rates.
  // 1e39 is finite as a double yet too large for a float, and 1e-50 becomes 0 in one. A bad count
  // is reported by its own line before any total is formed, as with 9223372036854775807 followed
  // by 1.
  const FailureCase cases[] = {
      {2, "99999999999\n400\n", badL},
      {2, "1e3\n400\n", badL},
      {2, "40001\n400\n", badL},
      {5, "nan\n0.25\nG.txt" + tail, badL},
      {5, "99999999999\n0.25\nG.txt" + tail, badL},
      {5, "20001\n0.25\nG.txt" + tail, badL},
      {5, "357x\n0.25\nG.txt" + tail, badL},
      {5, "\n0.25\nG.txt" + tail, L},
      {2, "1000\n1e3\n", badm1},
      {2, "1000\n12.5\n", badm1},
      {2, "25000\n20001\n", badm1},
      {2, "20401\n400\n", badm2},
      {3, "29000\n400\n20001\n", badm2},
      {3, "41000\n1000\n19999\n2\n1 5 50\n1\n", "Bad value for m3, aborting program..."},
      {4, "10\n4\n3\n20001\n", badm3},
      {2, "1000\n400\ninf\n", badr},
      {2, "1000\n400\n1e31\n", badr},
      {2, "1000\n400\n1e-31\n", badr},
      {3, "1000\n400\n300\n2.5x\n", badr},
      {4, "10\n4\n3\n2\n1e-40\n", badr},
      {4, "10\n4\n3\n2\n0.5\ninfinity\n", badr},
      {2, "1000\n400\n2.5\n1e308 5 50\n1\n", badiv},
      {2, "1000\n400\n2.5\n1 inf 50\n1\n", badiv},
      {3, "1000\n400\n300\n2.5\n1 5 1e39\n1\n", badiv},
      {5, "357\n0.25\nG.txt\n1 5 5O\n1\n", badiv},
      {5, "357\n0.25\nG.txt\n1e-50 5 50\n1\n", badiv},
      {5, "357\ninf\nG.txt" + tail, badalpha},
      {5, "357\n1e39\nG.txt" + tail, badalpha},
      {5, "357\n0.25a\nG.txt" + tail, badalpha},
      {5, "357\n0.0099\nG.txt" + tail, badalpha},
      {5, "357\n1e-30\nG.txt" + tail, badalpha},
      {5, "357\n\nG.txt" + tail, alpha},
      {2, "1000\n400\n2.5\n1 5 50\n1\n9223372036854775807\n1\n", count(2)},
      {2, "1000\n400\n2.5\n1 5 50\n99999999999999999999\n", count(1)},
      {2, "1000\n400\n2.5\n1 5 50\n-2147483649\n", count(1)},
      {5, "357\n0.25\nG.txt\n1 5 50\n1e3\n", count(1)},
      {5, "357\n0.25\nG.txt\n1 5 50\n7\n2.5\n", count(2)},
  };
  for (const auto& c : cases) expect_message(c);
}

// The limits themselves are accepted.
TEST_F(Readers, LimitsAreAccepted) {
  ann_missmatch r2, r4, r5, r5b;
  ReadOut run;
  // m2 is 40000 - 20000 = 20000, so both classes sit at the limit. The counts add up to
  // 2147483647, the largest 32-bit int, and a leading plus sign is accepted.
  read(r2, 2, "40000\n20000\n1e30\n1 5 50\n+7\n2147483640\n", run);
  EXPECT_EQ(r2.m1, 20000);
  EXPECT_EQ(r2.m2, 20000);
  EXPECT_EQ(r2.rate_ratio, 1e30f);
  EXPECT_EQ(run.T, 2147483647);
  read(r4, 4, "60000\n20000\n20000\n20000\n1e-30\n1e30\n3.4e38 1 1\n1\n", run);
  EXPECT_EQ(r4.m3, 20000);
  EXPECT_EQ(r4.rate_ratio1, 1e-30f);
  EXPECT_EQ(r4.tau, 3.4e38f);
  // Model 5: alpha 0 or below means equal rates.
  read(r5, 5, "20000 sites\n-1\nG.txt\n1 5 50\n1\n", run);
  EXPECT_EQ(r5.m1, 20000);
  // The negative value is stored as given, not turned into 0.
  EXPECT_EQ(r5.gamma_alpha, -1.0f);
  read(r5b, 5, "1\n0\nG.txt\n1 5 50\n1\n", run);
  EXPECT_EQ(r5b.gamma_alpha, 0.0f);
  // The smallest positive alpha tried that passes; 0.0099 is refused above.
  read(r5b, 5, "1\n0.01\nG.txt\n1 5 50\n1\n", run);
  EXPECT_EQ(r5b.gamma_alpha, 0.01f);
  read(r5b, 5, "1\n3e38\nG.txt\n1 5 50\n1\n", run);
  EXPECT_EQ(r5b.m1, 1);
  EXPECT_EQ(r5b.gamma_alpha, 3e38f);
}

TEST_F(Readers, FailedStreamGivesTheFirstMessage) {
  ann_missmatch r;
  ReadOut run;
  std::istringstream in(kWorked);
  // The text itself is valid, so the fault can only come from the stream's state. The reader is
  // called directly because the read helper makes its own stream.
  in.setstate(std::ios::failbit);
  const status read_status = r.read_two_rate(in, run.x.data(), run.y.data(), run.k, run.T);
  EXPECT_EQ(read_status.kind, status_kind::bad_input);
  EXPECT_EQ(read_status.message, "Unable to read sequence length in input file, aborting program...");
}

// The input parsed once: a run given the parsed file gets what reading the
// file would give it, and nothing of the fields its model does not read
// (a record's earlier r, r1, r2 or table name stay).
TEST_F(Readers, ParsedInputGivesWhatTheModelsReaderSets) {
  // Each row holds the expected fields after use_input. Values 7, 8, 9 and "old" equal the presets
  // below and mean the field was left alone. An alpha of -1 differs from its preset of 5, so it
  // must be written even for models that read no alpha.
  const struct {
    int model;
    const char* text;
    int m1, m2, m3;
    float r, r1, r2, alpha;
    const char* table;
    int k, T;
  } cases[] = {
      {2, "1000\n400\n2.5\n1 5 50\n12\n30\n55\n", 400, 600, 0, 2.5f, 8, 9, -1, "old", 4, 97},
      {3, "1000\n300\n500\n0.5\n1 5 50\n7\n", 300, 500, 0, 0.5f, 8, 9, -1, "old", 2, 7},
      {4, "10\n300\n500\n700\n2\n3\n1 5 50\n7\n", 300, 500, 700, 7, 2, 3, -1, "old", 2, 7},
      {5, "357\n0.25\nGam_H357.txt\n1 5 50\n6\n4\n", 357, 0, 0, 7, 8, 9, 0.25f, "Gam_H357.txt", 3,
       10},
  };
  for (const auto& c : cases) {
    run_settings settings;
    settings.model = c.model;
    ann_missmatch reader(settings);
    std::istringstream in(c.text);
    mismatch_input parsed;
    // Fatal, because the rest of the loop would compare a record filled from a failed parse.
    ASSERT_TRUE(reader.parse_input(in, parsed).ok) << c.model;

    // A second record, so that the values can reach it only through parsed and not through what
    // the first one kept.
    ann_missmatch run_record(settings);
    // No row expects 11, so a site count that use_input fails to set is caught.
    run_record.m1 = run_record.m2 = run_record.m3 = 11;
    run_record.rate_ratio = 7;
    run_record.rate_ratio1 = 8;
    run_record.rate_ratio2 = 9;
    run_record.gamma_alpha = 5;
    run_record.h_file_name = "old";
    run_record.tau = run_record.theta0 = run_record.theta1 = 0;
    ReadOut run;
    run_record.use_input(parsed, run.x.data(), run.y.data(), run.k, run.T);
    EXPECT_EQ(run_record.m1, c.m1) << c.model;
    EXPECT_EQ(run_record.m2, c.m2) << c.model;
    EXPECT_EQ(run_record.m3, c.m3) << c.model;
    EXPECT_EQ(run_record.rate_ratio, c.r) << c.model;
    EXPECT_EQ(run_record.rate_ratio1, c.r1) << c.model;
    EXPECT_EQ(run_record.rate_ratio2, c.r2) << c.model;
    EXPECT_EQ(run_record.gamma_alpha, c.alpha) << c.model;
    EXPECT_EQ(run_record.h_file_name, c.table) << c.model;
    EXPECT_EQ(run_record.tau, 1.0f) << c.model;
    EXPECT_EQ(run_record.theta0, 5.0f) << c.model;
    EXPECT_EQ(run_record.theta1, 50.0f) << c.model;
    EXPECT_EQ(run.k, c.k) << c.model;
    EXPECT_EQ(run.T, c.T) << c.model;
    EXPECT_EQ(run_record.pair_count, c.T) << c.model;
    // The first count of each row's text, at index 1 as with the readers.
    EXPECT_EQ(run.y[1], c.model == 2 ? 12.0f : c.model == 5 ? 6.0f : 7.0f) << c.model;
    EXPECT_EQ(run.x[2], 1.0f) << c.model;
  }
}

}  // namespace
