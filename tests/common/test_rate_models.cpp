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

// Each model's parameters, as its input file lays them out (the readers'
// and mismatch's order): class sizes given, then r, r1 and r2, or alpha.
TEST(RateModels, ParametersOfEachModel) {
  const struct {
    int model;
    int input_classes;
    bool r, r1_r2, alpha;
    int count_lines;
    std::vector<long> class_sites;  // of a 357-site sequence, m1 = 100, m2 = 200, m3 = 47
  } cases[] = {
      {2, 1, true, false, false, 199, {100, 257}},
      {3, 2, true, false, false, 199, {100, 200}},
      {4, 3, false, true, false, 99, {100, 200, 47}},
      {5, 0, false, false, true, 0, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rate_models::model(c.model).input_classes, c.input_classes) << c.model;
    EXPECT_EQ(rate_models::has_rate_ratio(c.model), c.r) << c.model;
    EXPECT_EQ(rate_models::has_two_ratios(c.model), c.r1_r2) << c.model;
    EXPECT_EQ(rate_models::has_gamma_shape(c.model), c.alpha) << c.model;
    EXPECT_EQ(rate_models::model(c.model).count_lines, c.count_lines) << c.model;
    EXPECT_EQ(rate_models::class_sites(c.model, 357, 100, 200, 47), c.class_sites) << c.model;
  }
}

}  // namespace
