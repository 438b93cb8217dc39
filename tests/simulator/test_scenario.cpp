/*
 * Tests the parts that describe a scenario: events in the past, the migration matrix and the
 * collection of demes that holds both. Setting a migration matrix comes first, since it creates
 * the demes whose sizes and growth rates are then filled in from arrays of the same length. Errors
 * show in two ways, a printed message and a state that can still be used, such as an empty matrix.
 * Tests of exhausted memory make one chosen allocation fail and check both.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "taufit/simulator/deme_collection.h"
#include "tests/simulator/sim_util.h"
#include "tests/support/notes.h"

namespace {

using simtest::AllocFailure;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

TEST(HistoricalEvent, PrintsOneAlignedLinePerField) {
  const THistoricalEvent e{2400000, 0, 1, 0.0f, 0.1f, 0.0f};
  std::ostringstream os;
  os << e;
  // The text starts with a line break and ends without one, so whoever prints an event has to end
  // the last line.
  EXPECT_EQ(os.str(),
            "\nTime            : 2400000\nSource          : 0\nSink            : 1"
            "\nMigrants        : 0\nNew size        : 0.1\nNew growth rate : 0");
}

TEST(HistoricalEvent, SmallSizeIsPrintedInExponentNotation) {
  const THistoricalEvent e{7, 0, 0, 0.0f, 1.0f / 4000000.0f, 0.0f};
  std::ostringstream os;
  os << e;
  EXPECT_NE(os.str().find("\nNew size        : 2.5e-07\n"), std::string::npos) << os.str();
}

TEST(MigrationMatrix, MadeZeroCopiedAndIndexed) {
  TMigrationMatrix m(3);
  ASSERT_EQ(m.size, 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(m(i, j), 0.0);
  m(2, 1) = 0.25;
  TMigrationMatrix copy;
  copy = m;
  // Changed after the copy was made, so the check below fails if both matrices share storage.
  m(2, 1) = 9.0;
  EXPECT_EQ(copy.size, 3);
  EXPECT_EQ(copy(2, 1), 0.25);
  copy.release();
  EXPECT_EQ(copy.values, nullptr);
  EXPECT_EQ(copy.size, 0);
}

TEST(MigrationMatrix, OutOfRangeGivesFirstElementWithMessage) {
  TMigrationMatrix m(2);
  m(0, 0) = 4.0;
  CaptureStdout();
  // Row 2 is past the end and column -1 before the start. The reference returned is that of
  // element (0, 0), so a write through it would change that element.
  double& v = m(2, -1);
  EXPECT_EQ(testsupport::captured_notes(), "TMigrationMatrix : Array index out of range (2, -1)\n");
  EXPECT_EQ(&v, &m(0, 0));

  TMigrationMatrix empty;
  CaptureStdout();
  double& scratch = empty(0, 0);
  EXPECT_EQ(testsupport::captured_notes(), "TMigrationMatrix : Array index out of range (0, 0)\n");
  // An empty matrix has no first element and hands out a spare one. It is set back to 0 at each
  // call, so the 3.0 written here is not seen by the next.
  scratch = 3.0;
  CaptureStdout();
  const double again = empty(0, 0);
  testsupport::captured_notes();
  EXPECT_EQ(again, 0.0);
}

TEST(MigrationMatrix, ExhaustedMemoryLeavesItEmpty) {
  // A matrix of size n takes n + 1 blocks, so for size 2 these are all the places where it can
  // fail.
  for (int fail_at = 1; fail_at <= 3; ++fail_at) {
    CaptureStdout();
    AllocFailure fail(fail_at);
    TMigrationMatrix m(2);
    EXPECT_EQ(testsupport::captured_notes(), "TMigrationMatrix::allocate_matrix(): memory error !\n");
    EXPECT_EQ(m.values, nullptr);
    EXPECT_EQ(m.size, 0);
  }
  TMigrationMatrix source(2);
  for (int fail_at = 1; fail_at <= 3; ++fail_at) {
    // Built before the failure is set up, so its own blocks are not counted. After the failed
    // assignment its old content is gone as well.
    TMigrationMatrix m(1);
    CaptureStdout();
    AllocFailure fail(fail_at);
    m = source;
    EXPECT_EQ(testsupport::captured_notes(), "TMigrationMatrix::operator=(): memory error !\n");
    EXPECT_EQ(m.values, nullptr);
    EXPECT_EQ(m.size, 0);
  }
}

TEST(DemeCollection, NewCollectionIsEmpty) {
  TDemeCollection c;
  EXPECT_EQ(c.deme_count, 0);
  EXPECT_EQ(c.demes, nullptr);
  EXPECT_EQ(c.events.count, 0);
  EXPECT_EQ(c.events.capacity, 2);
  EXPECT_EQ(c.migration_matrix.size, 0);
  EXPECT_EQ(c.tree.tip_count, 0);
  EXPECT_EQ(c.mutation_count, 0);
}

TEST(DemeCollection, MigrationMatrixMakesDefaultDemes) {
  TDemeCollection c;
  TMigrationMatrix m(2);
  m(0, 1) = 0.5;
  EXPECT_EQ(c.set_migration_matrix(m), 2);
  ASSERT_EQ(c.deme_count, 2);
  EXPECT_EQ(c.migration_matrix(0, 1), 0.5);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(c.demes[i].deme_id, i);
    // The demes point to the collection's own copy, not to m, and so do not depend on the matrix
    // passed in.
    EXPECT_EQ(c.demes[i].migration_matrix, &c.migration_matrix);
    EXPECT_EQ(c.demes[i].deme_size, 1);
    EXPECT_EQ(c.demes[i].sample_size, 0);
    EXPECT_EQ(c.demes[i].growth_rate, 0.0f);
  }
}

TEST(DemeCollection, SizesAndRatesMustMatchTheDemes) {
  TDemeCollection c;
  c.set_migration_matrix(TMigrationMatrix(1));
  TIntVect two(10, 10);
  two.add(100);
  two.add(200);
  // Two sizes for one deme are refused as a whole: the call returns 0 and the deme keeps its
  // default size of 1.
  EXPECT_EQ(c.set_deme_sizes(two), 0);
  EXPECT_EQ(c.demes[0].deme_size, 1);
  TIntVect one(10, 10);
  one.add(4000000);
  EXPECT_EQ(c.set_deme_sizes(one), 1);
  EXPECT_EQ(c.demes[0].deme_size, 4000000);
  TGrowthArray rates(10, 10);
  EXPECT_EQ(c.set_growth_rates(rates), 0);
  rates.add(0.5f);
  EXPECT_EQ(c.set_growth_rates(rates), 1);
  EXPECT_EQ(c.demes[0].growth_rate, 0.5f);
}

TEST(DemeCollection, SetEventsPrintsStoredPositionsInTimeOrder) {
  TDemeCollection c;
  TEventArray list(10, 10);
  list.add(THistoricalEvent{30, 1, 0, 0.0f, 1.0f, 0.0f});
  list.add(THistoricalEvent{30, 2, 0, 0.0f, 1.0f, 0.0f});
  // Dated later than the events in the list, so it moves back as they are added and the new ones
  // take positions 0 and 1. Events of equal time keep the order in which they were added.
  c.events.add(THistoricalEvent{40, 9, 0, 0.0f, 1.0f, 0.0f});
  CaptureStdout();
  EXPECT_EQ(c.set_events(list), 1);
  const std::string out = testsupport::captured_notes();
  ASSERT_EQ(c.events.count, 3);
  EXPECT_EQ(c.events.at(0).source, 1);
  EXPECT_EQ(c.events.at(1).source, 2);
  EXPECT_EQ(c.events.at(2).source, 9);
  // The array was not emptied: positions 0 and 1 are printed after each add.
  std::ostringstream expected;
  expected << c.events.at(0) << "\n" << c.events.at(1) << "\n";
  EXPECT_EQ(out, expected.str());
}

TEST(DemeCollection, ExhaustedMemoryForDemes) {
  TDemeCollection c;
  TMigrationMatrix m(3);
  CaptureStdout();
  AllocFailure fail(5);  // the copy takes four blocks, the demes the fifth
  EXPECT_EQ(c.set_migration_matrix(m), 0);
  EXPECT_EQ(testsupport::captured_notes(), "TDemeCollection::set_migration_matrix : unable to allocate memory\n");
  // The count must go back to 0 with the null pointer, or a loop over the demes would read through
  // it.
  EXPECT_EQ(c.deme_count, 0);
  EXPECT_EQ(c.demes, nullptr);
}

}  // namespace
