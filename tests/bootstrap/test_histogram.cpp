/*
 * Checks how sorted values are binned into histogram classes, and the percentile positions and
 * mean difference computed beside it. Values go into a sorted list, a THisto is built over that
 * list, and make_histo must succeed before classes or rows can be read. Failures show as a return
 * of 0 plus a noted message, which take_notes hands over and clears.
 */
#include "taufit/bootstrap/histogram.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "common/status.h"

namespace {

// A sorted list holding the given values; the list is made with room for
// exactly that many values, as the bootstrap makes its lists.
struct List {
  s_float_vect v;
  explicit List(const std::vector<float>& values)
      : v(static_cast<int>(values.size()), 0) {
    for (float f : values) v.add(f);
  }
};

std::vector<float> classes_of(const THisto& h) {
  return std::vector<float>(h.classes, h.classes + h.n_classes);
}

TEST(THisto, IntegerClassesAndRelativeFrequencies) {
  // The smallest value is 3 and the largest 8, so there are 8 - 3 + 1 = 6 classes, empty ones
  // included.
  List l({8, 3, 5, 3});
  THisto h(l.v);
  ASSERT_EQ(h.make_histo(THisto::kIntegerClasses), 1);
  EXPECT_EQ(classes_of(h), (std::vector<float>{2, 0, 1, 0, 0, 1}));
  EXPECT_EQ(h.set_relative(), 1);
  EXPECT_EQ(classes_of(h), (std::vector<float>{0.5f, 0, 0.25f, 0, 0, 0.25f}));
  std::ostringstream os;
  for (const histogram_row& r : h.rows()) os << r.start << "\t" << r.content << "\n";
  EXPECT_EQ(os.str(), "3\t0.5\n4\t0\n5\t0.25\n6\t0\n7\t0\n8\t0.25\n");
}

TEST(THisto, RelativeSetBeforeBuildingApplesLater) {
  List l({4, 4, 4});
  THisto h(l.v);
  // There are no classes to scale yet, hence the 0, but the request is kept: the later build gives
  // 3 / 3 = 1 instead of the count 3.
  EXPECT_EQ(h.set_relative(), 0);
  ASSERT_EQ(h.make_histo(THisto::kIntegerClasses), 1);
  EXPECT_EQ(classes_of(h), (std::vector<float>{1.0f}));  // all equal: one class
}

TEST(THisto, SquareRootRuleAndEqualWidthClasses) {
  List l({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  THisto h(l.v);
  // A length of -1 asks for the square root rule: the root of 10 is about 3.16, giving 3 classes
  // of width (9 - 0) / 3 = 3. The largest value, 9, stays in the last class.
  ASSERT_EQ(h.make_histo(-1), 1);
  EXPECT_EQ(h.n_classes, 3);
  EXPECT_FLOAT_EQ(h.width, 3.0f);
  // Bounds 3, 6, 9: a value moves the class by at most one.
  EXPECT_EQ(classes_of(h), (std::vector<float>{3, 3, 4}));
}

TEST(THisto, FailuresNoteTheirMessages) {
  struct Case {
    std::vector<float> values;
    int n;
    const char* message;
  };
  const Case cases[] = {
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 11, "THisto::make_histo : too many classes in histogram\n"},
      {{1, 2}, 0, "THisto::make_histo : cannot construct a histogram of length zero\n"},
      {{}, THisto::kIntegerClasses, "THisto::make_histo : array contains no data\n"},
  };
  for (const auto& c : cases) {
    List l(c.values);
    THisto h(l.v);
    // Discards messages noted earlier, so that the check below sees those of this make_histo call
    // alone.
    take_notes();
    EXPECT_EQ(h.make_histo(c.n), 0);
    EXPECT_EQ(take_notes(), c.message);
    EXPECT_TRUE(h.rows().empty());
  }
}

TEST(THisto, RebuildingWithAnotherLengthSaysSo) {
  List l({1, 2, 3, 4});
  THisto h(l.v);
  ASSERT_EQ(h.make_histo(2), 1);
  take_notes();
  ASSERT_EQ(h.make_histo(4), 1);
  EXPECT_EQ(take_notes(), "THisto::make_histo : adjusting histogram length\n");
  EXPECT_EQ(h.n_classes, 4);
}

TEST(Percentiles, PositionsForTheThreeLevels) {
  struct Case { float alpha; int B; int low; int up; };
  const Case cases[] = {
      {0.01f, 1000, 4, 995}, {0.05f, 1000, 25, 974}, {0.1f, 1000, 50, 949},
      {0.01f, 200, 0, 199},  {0.05f, 200, 5, 194},   {0.1f, 200, 10, 189},
      {0.01f, 100, 0, 99},   {0.05f, 100, 2, 97},    {0.1f, 100, 5, 94},
      {0.05f, 1, 0, 0},
  };
  for (const auto& c : cases) {
    // No expected position is negative, so an output left unset would fail the checks.
    int low = -1, up = -1;
    // Each expected pair is symmetric, low + up = B - 1. As a float, 0.01 is slightly below 0.01,
    // so half of it times 1000 falls just short of 5, in line with the expected 4.
    percentile_positions(c.alpha, c.B, low, up);
    EXPECT_EQ(low, c.low) << c.alpha << " " << c.B;
    EXPECT_EQ(up, c.up) << c.alpha << " " << c.B;
  }
}

TEST(MeanPairwiseDifferences, SumsFromIndexOne) {
  // Index 0 holds 99 in both arrays, so reading it would add 9801 to the sum.
  float x[5] = {99, 0, 1, 2, 3};
  float y[5] = {99, 0.1f, 0.2f, 0.3f, 0.4f};
  EXPECT_FLOAT_EQ(mean_pairwise_differences(x, y, 5), 0.2f + 0.6f + 1.2f);
  // The last argument is one past the last index used, so 1 leaves nothing to sum.
  EXPECT_FLOAT_EQ(mean_pairwise_differences(x, y, 1), 0.0f);
}

}  // namespace
