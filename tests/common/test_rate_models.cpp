// The rate models' tables: the names mutab writes and taufit opens, for
// each model, written out by hand here.

#include "common/rate_models.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using rate_models::table_kind;

TEST(RateModels, TableFileNames) {
  EXPECT_EQ(rate_models::table_file_name(table_kind::homogeneous, 300), "H300.txt");
  EXPECT_EQ(rate_models::table_file_name(table_kind::gamma, 357), "Gam_H357.txt");
  EXPECT_EQ(rate_models::table_file_name(table_kind::arbitrary, 1), "Arb_H1.txt");
  EXPECT_EQ(rate_models::class_table_name(42), "H42.txt");
}

TEST(RateModels, TablesEachModelOpens) {
  const struct {
    int model;
    long m1, m2, m3;
    std::vector<std::string> tables;
  } cases[] = {
      {2, 100, 257, 0, {"H100.txt", "H257.txt"}},
      {2, 100, 100, 0, {"H100.txt"}},  // one table serves both classes
      {3, 50, 200, 0, {"H50.txt", "H200.txt"}},
      {4, 10, 300, 47, {"H10.txt", "H300.txt", "H47.txt"}},
      {4, 10, 300, 10, {"H10.txt", "H300.txt"}},
      {5, 0, 0, 0, {"Gam_H357.txt"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rate_models::tables_needed(c.model, c.m1, c.m2, c.m3, "Gam_H357.txt"), c.tables)
        << c.model;
}

TEST(RateModels, NamesAndWhatTheInputHolds) {
  const struct {
    int model;
    const char* name;
    const char* header;
    bool class_tables;
  } cases[] = {
      {2, "two-rate", "m1, r", true},
      {3, "three-rate", "m1, m2, r", true},
      {4, "four-rate", "m1, m2, m3, r1, r2", true},
      {5, "n-rate", "alpha, H-table file", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rate_models::model(c.model).number, c.model);
    EXPECT_STREQ(rate_models::model(c.model).name, c.name);
    EXPECT_STREQ(rate_models::model(c.model).header, c.header);
    EXPECT_EQ(rate_models::uses_class_tables(c.model), c.class_tables);
  }
}

}  // namespace
