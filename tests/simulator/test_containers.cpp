/*
 * Checks the simulator's array containers: how capacity grows, where a sorted insertion lands,
 * what an index outside the stored elements gives, and what survives a failed allocation. The
 * first constructor argument is the highest index, so (10, 10) starts with 11 slots; the second is
 * the number of slots added when full, and 0 means a fixed size. Failures are provoked by an
 * AllocFailure, and leaving its scope makes allocation work again. The sorted array is also
 * compared with a plain insertion routine.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "taufit/simulator/containers.h"
#include "taufit/simulator/historical_event.h"
#include "tests/simulator/sim_util.h"

namespace {

using simtest::AllocFailure;

TEST(UnsortedArray, GrowsByDeltaOnlyWhenFull) {
  MY_TArrayAsVector<float> a(10, 10);
  for (int i = 0; i < 11; ++i) a.add(static_cast<float>(i));
  EXPECT_EQ(a.capacity, 11);
  EXPECT_EQ(a.count, 11);
  a.add(11.0f);
  // The 12th element finds all 11 slots used, so capacity becomes 11 + 10 = 21.
  EXPECT_EQ(a.capacity, 21);
  EXPECT_EQ(a.count, 12);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(a[i], static_cast<float>(i));
}

TEST(UnsortedArray, FixedSizeIsFilledByIndexAndNeverGrows) {
  TIntVect seq(4, 0);  // five sites
  ASSERT_EQ(seq.capacity, 5);
  for (int i = 0; i < 5; ++i) seq[i] = i % 4;
  // Writing through an index leaves count alone, so an array filled this way has to be walked by
  // its capacity.
  EXPECT_EQ(seq.count, 0);
  EXPECT_EQ(seq[4], 0);
  MY_TArrayAsVector<int> full(1, 0);
  full.add(1);
  full.add(2);
  full.add(3);  // full with delta 0: dropped
  EXPECT_EQ(full.count, 2);
  EXPECT_EQ(full.capacity, 2);
}

TEST(UnsortedArray, FailedGrowthKeepsTheElements) {
  MY_TArrayAsVector<int> a(1, 5);
  a.add(7);
  a.add(8);
  {
    // Both slots are taken, so the add() below must allocate, and the new element is dropped when
    // that fails.
    AllocFailure fail(1);
    a.add(9);
  }
  {
    AllocFailure fail(1);
    EXPECT_EQ(a.resize(50), 0);
  }
  EXPECT_EQ(a.count, 2);
  EXPECT_EQ(a.capacity, 2);
  EXPECT_EQ(a[0], 7);
  EXPECT_EQ(a[1], 8);
  a.add(9);  // memory back: grows by delta
  EXPECT_EQ(a.capacity, 7);
  EXPECT_EQ(a[2], 9);
}

TEST(UnsortedArray, FailedConstructionHoldsNoBlock) {
  // Armed before the array is declared, so the constructor's own allocation is the one that fails.
  AllocFailure fail(1);
  MY_TArrayAsVector<float> a(10, 10);
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(a.capacity, 0);
}

TEST(SortedArray, InsertionIndicesAndOrder) {
  s_float_vect v(10, 10);
  EXPECT_EQ(v.add(3.0f), 0);
  EXPECT_EQ(v.add(1.0f), 0);
  EXPECT_EQ(v.add(2.0f), 1);
  EXPECT_EQ(v.add(1.0f), 1);
  ASSERT_EQ(v.count, 4);
  const float expected[] = {1.0f, 1.0f, 2.0f, 3.0f};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(v.at(i), expected[i]);
}

TEST(SortedArray, EqualKeysKeepTheirOrderOfArrival) {
  TEventArray events(1, 10);
  // The array sorts on time; the tag is stored in source so that events with equal times can be
  // told apart.
  auto event = [](int time, int tag) { return THistoricalEvent{time, tag, 0, 0.0f, 1.0f, 0.0f}; };
  EXPECT_EQ(events.add(event(50, 1)), 0);
  EXPECT_EQ(events.add(event(10, 2)), 0);
  EXPECT_EQ(events.add(event(50, 3)), 2);  // grows past the two first slots
  EXPECT_EQ(events.add(event(10, 4)), 1);
  EXPECT_EQ(events.capacity, 12);
  // Times end up as 10, 10, 50, 50, and within each time the earlier arrival comes first.
  const int tags[] = {2, 4, 1, 3};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(events.at(i).source, tags[i]) << i;
}

// The insertion rule written out directly: one backward pass of adjacent
// moves past every strictly greater value.
int reference_insert(std::vector<float>& a, float v) {
  a.push_back(v);
  int i = static_cast<int>(a.size()) - 2;
  // The strict comparison stops at an equal value, so duplicates keep their order. It is also
  // false against a NaN, so a small value added after one stays behind it. Inserting 2 into {1, 3}
  // swaps once and returns 1.
  while (i >= 0 && a[i + 1] < a[i]) {
    std::swap(a[i], a[i + 1]);
    --i;
  }
  return i + 1;
}

TEST(SortedArray, SameArrayAndIndicesAsTheBackwardPass) {
  struct Case {
    const char* name;
    std::vector<float> values;
  };
  std::vector<float> many_equal, with_nan, signed_zeros;
  simtest::reseed(77);
  for (int i = 0; i < 3000; ++i)
    many_equal.push_back(static_cast<float>(static_cast<int>(simtest::next_uniform() * 20)));
  for (int i = 0; i < 500; ++i) with_nan.push_back(static_cast<float>(simtest::next_uniform()));
  with_nan[250] = std::nanf("");
  for (int i = 0; i < 200; ++i) signed_zeros.push_back(i % 3 == 0 ? -0.0f : (i % 3 == 1 ? 0.0f : 1.0f));
  const Case cases[] = {{"many equal", many_equal}, {"nan", with_nan}, {"signed zeros", signed_zeros}};
  for (const auto& c : cases) {
    s_float_vect v(static_cast<int>(c.values.size()), 0);
    std::vector<float> ref;
    for (float f : c.values) ASSERT_EQ(v.add(f), reference_insert(ref, f)) << c.name;
    ASSERT_EQ(v.count, static_cast<int>(ref.size()));
    // Bytes are compared because == would reject equal NaNs and would not tell -0.0 from 0.0.
    for (int i = 0; i < v.count; ++i)
      ASSERT_EQ(std::memcmp(&v.data[i], &ref[i], sizeof(float)), 0) << c.name << " at " << i;
  }
}

TEST(SortedArray, IndexPastCountExtendsCountPastCapacityGivesSpare) {
  s_float_vect v(10, 10);
  v.add(1.0f);
  v.add(2.0f);
  v.add(3.0f);
  ASSERT_EQ(v.capacity, 11);
  // Index 5 is within the 11 slots, so count jumps from 3 to 6 and slots 3 and 4 are counted
  // although nothing was added to them.
  float& fifth = v[5];
  EXPECT_NE(&fifth, &v.spare);
  EXPECT_EQ(v.count, 6);
  EXPECT_EQ(&v[20], &v.spare);
  EXPECT_EQ(&v[-1], &v.spare);
  EXPECT_EQ(v.count, 6);
}

TEST(SortedArray, AtNeverChangesCount) {
  s_float_vect v(10, 0);
  v.add(1.0f);
  v.add(2.0f);
  v.add(3.0f);
  EXPECT_EQ(&v.at(3), &v.spare);
  EXPECT_EQ(&v.at(-1), &v.spare);
  EXPECT_EQ(v.at(2), 3.0f);
  EXPECT_EQ(v.count, 3);
}

TEST(SortedArray, FixedSizeTakesItsValuesAndRefusesMore) {
  const int B = 6;
  s_float_vect v(B, 0);
  for (int i = 0; i < B; ++i) v.add(static_cast<float>(B - i));
  EXPECT_EQ(v.capacity, B + 1);
  EXPECT_EQ(v.count, B);
  v.add(0.5f);  // fills the last slot
  // A refusal returns 0, the same as an insertion at the front, so only count tells the two apart.
  EXPECT_EQ(v.add(0.25f), 0);  // full with delta 0: refused, elements kept
  EXPECT_EQ(v.count, B + 1);
  EXPECT_EQ(v.at(0), 0.5f);
  EXPECT_EQ(v.at(B), static_cast<float>(B));
}

TEST(SortedArray, FailedGrowthReleasesTheBlockAndRecovers) {
  s_float_vect v(0, 3);
  v.add(2.0f);
  {
    AllocFailure fail(1);
    // Unlike the unsorted array, the sorted one loses its elements when growth fails.
    EXPECT_EQ(v.add(1.0f), 0);
  }
  EXPECT_EQ(v.data, nullptr);
  EXPECT_EQ(v.capacity, 0);
  EXPECT_EQ(v.count, 0);
  EXPECT_EQ(&v[0], &v.spare);
  EXPECT_EQ(v.add(4.0f), 0);
  // Growth restarts from capacity 0, so the delta of 3 is the whole new size.
  EXPECT_EQ(v.capacity, 3);
  EXPECT_EQ(v.at(0), 4.0f);
}

TEST(PointerArray, DoesNotOwnThePointedVectors) {
  s_float_vect kept(2, 0);
  {
    MY_TArrayAsVector<s_float_vect*> table(100, 0);
    EXPECT_EQ(table.capacity, 101);
    table[0] = &kept;
    table[0]->add(1.5f);
  }
  EXPECT_EQ(kept.at(0), 1.5f);
}

}  // namespace
