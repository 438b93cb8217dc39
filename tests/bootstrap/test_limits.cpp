// The one rule for a number the data did not give (limits.h), case by case.
#include "taufit/bootstrap/limits.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks how a number is classified by the limit it ran into: first by its value, then by its
// position among the replicates, then by both with the value deciding first, and last the texts
// for the kinds. The zones here are wider than the limits themselves: with a floor of 1e-7, 3e-5
// still counts as floor but 2e-4 does not, and with a cap of 1000, 998 counts but 994 does not.
TEST(Limits, ValueAgainstFloorCapAndReach) {
  value_limits all;
  all.floor = 1e-7f;
  all.cap = 1000.0f;
  all.reach = 4500.0f;
  value_limits table;
  table.floor = 1e-7f;
  table.table_reach = 22.14f;
  // With reach_from set, the zone starts at that value inclusive: 3600 is already at the reach,
  // 3599 is not.
  value_limits reach_only;
  reach_only.reach = 4500.0f;
  reach_only.reach_from = 3600.0f;
  const struct {
    const char* what;
    float v;
    value_limits l;
    limit_kind want;
  } cases[] = {
      {"the floor itself", 1e-7f, all, limit_kind::floor},
      {"where searches stop near the floor", 3e-5f, all, limit_kind::floor},
      {"just above the floor zone", 2e-4f, all, limit_kind::none},
      {"an ordinary value", 22.5f, all, limit_kind::none},
      {"0.2% below the cap", 998.0f, all, limit_kind::cap},
      {"0.019% below the cap", 999.81f, all, limit_kind::cap},
      {"0.6% below the cap", 994.0f, all, limit_kind::none},
      {"past the cap (a search's point kept)", 1095.0f, all, limit_kind::cap},
      {"0.4% below the reach, no cap", 4482.0f, reach_only, limit_kind::reach},
      {"from the reach's share on", 3600.0f, reach_only, limit_kind::reach},
      {"below it", 3599.0f, reach_only, limit_kind::none},
      {"0.1% below the table's reach", 22.12f, table, limit_kind::table_reach},
      {"1% below the table's reach", 21.9f, table, limit_kind::none},
      {"no limits at all", 1e-7f, value_limits(), limit_kind::none},
  };
  for (const auto& c : cases) EXPECT_EQ(value_limit(c.v, c.l), c.want) << c.what;
}

// Positions count from 0, so the ends of 1000 replicates are 0 and 999, and their direct
// neighbours 1 and 998 are already inside.
TEST(Limits, PercentilePositionAtAnEndOfTheRange) {
  EXPECT_EQ(position_limit(0, 1000), limit_kind::range_end);
  EXPECT_EQ(position_limit(999, 1000), limit_kind::range_end);
  EXPECT_EQ(position_limit(1, 1000), limit_kind::none);
  EXPECT_EQ(position_limit(998, 1000), limit_kind::none);
  EXPECT_EQ(position_limit(0, 1), limit_kind::none);  // one replicate: no range
  // The value's limit goes first: the smallest replicate at the floor is at
  // the floor.
  value_limits l;
  l.floor = 1e-7f;
  EXPECT_EQ(bound_limit(1e-7f, l, 0, 100), limit_kind::floor);
  // 3.0 is well clear of the floor, so position 0 of 100 decides.
  EXPECT_EQ(bound_limit(3.0f, l, 0, 100), limit_kind::range_end);
  EXPECT_EQ(bound_limit(3.0f, l, 5, 100), limit_kind::none);
}

TEST(Limits, NamesAndWordsForEveryKind) {
  // The kind none is left out because its name is empty and would fail the first check in the
  // loop.
  const limit_kind kinds[] = {limit_kind::floor, limit_kind::cap, limit_kind::reach,
                              limit_kind::range_end, limit_kind::table_reach};
  for (limit_kind k : kinds) {
    EXPECT_FALSE(std::string(limit_name(k)).empty());
    EXPECT_FALSE(std::string(limit_words(k)).empty());
    // No side at a limit is given as a number: words only.
    for (bool lower : {true, false})
      EXPECT_EQ(std::string(bound_words(k, lower)).find_first_of("0123456789"), std::string::npos);
  }
  // EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare addresses.
  EXPECT_STREQ(limit_name(limit_kind::none), "");
  EXPECT_STREQ(bound_words(limit_kind::range_end, true),
               "beyond the bootstrap range (below the smallest replicate)");
}

}  // namespace
