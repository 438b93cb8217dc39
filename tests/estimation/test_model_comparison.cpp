// The model comparison's writers on a comparison made by hand (the exact
// text), and a comparison without bootstrap: the fits only.
#include <algorithm>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "taufit/bootstrap/calibrate.h"
#include "taufit/estimation/expansion_comparison.h"
#include "taufit/estimation/model_comparison.h"
#include "taufit/model/registry.h"
#include "tests/support/occupancy_table.h"

namespace {

using namespace demography_model;

// Holds constant size and the sudden expansion with every printed number typed in, so the writers
// are tested without a fit or a simulation. Three tests start from this object, so changing a
// value here changes the text each of them expects.
model_comparison by_hand() {
  model_comparison c;
  c.ran = true;
  c.list = "constant,demographic";
  c.classes = 12;
  compared_model k;
  k.model = &constant_model();
  k.estimate = {4.5};
  k.ssd = 0.02;
  k.replicates = 10;
  // One attempt more than the replicates kept; the expected table has 10 under Replicates, so this
  // count must not take its place.
  k.attempts = 11;
  k.p_value = 0.3;
  // The levels run 99%, 95%, 90%, and the writers pick the middle entry: 2.5 and 7 here. The same
  // order holds wherever a test reads index 1 as the 95% interval.
  k.intervals = {{{0.99, 2.0, 8.0}, {0.95, 2.5, 7.0}, {0.9, 3.0, 6.5}}};
  compared_model d;
  d.model = &demographic_model();
  d.estimate = {3.0, 1.0, 20.0};
  d.ssd = 0.001;
  d.replicates = 10;
  d.attempts = 10;
  d.p_value = 0.6;
  for (int i = 0; i < 3; ++i)
    d.intervals.push_back({{0.99, 0.5, 9.0}, {0.95, 1.0, 8.0}, {0.9, 1.5, 7.0}});
  // Left unset on the constant model, whose row therefore ends in an empty field after its
  // fit-test P instead of giving an improvement and a P.
  d.tested = true;
  d.improvement = 0.019;
  d.test_replicates = 10;
  // A P of zero is printed as a bound set by the number of data sets: with 10 of them, 1 / (10 +
  // 1) gives "< 0.0909091".
  d.p_constant = 0.0;
  c.models = {k, d};
  return c;
}

TEST(ModelComparison, ResultFileSection) {
  std::ostringstream out;
  write_model_comparison(out, by_hand());
  EXPECT_EQ(out.str(),
            "\nModels compared (--expansion constant,demographic):\n"
            "Each model fitted over the same 12 classes by least squares with the global "
            "optimiser; intervals and fit test from data sets simulated under each model's own "
            "fit.\n"
            "Model\tParameter\tEstimate\t95% lower\t95% upper\n"
            "constant\ttheta0\t4.5\t2.5\t7\n"
            "demographic\ttau\t3\t1\t8\n"
            "demographic\ttheta0\t1\t1\t8\n"
            "demographic\ttheta1\t20\t1\t8\n"
            "\nModel\tSSD\tReplicates\tFit-test P\tSSD improvement on constant size\tData sets\tP "
            "(constant size)\n"
            "constant\t0.02\t10\t0.3\t\n"
            "demographic\t0.001\t10\t0.6\t0.019\t10\t< 0.0909091\n"
            "Constant size is rejected at 5% in favour of: demographic\n");
  // A default comparison, with nothing run, must leave the stream untouched: not even the heading
  // is written.
  std::ostringstream none;
  write_model_comparison(none, model_comparison());
  EXPECT_EQ(none.str(), "");
}

TEST(ModelComparison, ConsoleLines) {
  std::ostringstream out;
  model_comparison c = by_hand();
  // Moves the P from 0 to 0.2, above 5%, which turns the closing sentence from rejected to not
  // rejected and has the P printed as a plain number.
  c.models[1].p_constant = 0.2;
  write_comparison_console(out, c);
  EXPECT_EQ(out.str(),
            "\nModels compared (--expansion constant,demographic):\n"
            "  constant: theta0 = 4.5 [2.5, 7]; SSD 0.02, fit-test P 0.3\n"
            "  demographic: tau = 3 [1, 8] theta0 = 1 [1, 8] theta1 = 20 [1, 8]; SSD 0.001, "
            "fit-test P 0.6, against constant size P 0.2\n"
            "Constant size is not rejected at 5% by any model.\n");
}

// Without replicates: each model fitted (exact expected data of a sudden
// expansion under infinitely many sites), nothing bootstrapped or tested.
TEST(ModelComparison, WithoutBootstrapOnlyTheFits) {
  const std::vector<double> h = demographic_model().hit_distribution({4.0, 1.0, 20.0}, 40);
  // The fit reads its data from index 1, so slot 0 stays zero and the entry for i - 1 differences
  // sits at i.
  std::vector<float> x(kRunArraySize, 0.0f), y(kRunArraySize, 0.0f);
  for (int i = 1; i <= 40; ++i) {
    x[i] = static_cast<float>(i - 1);
    y[i] = static_cast<float>(h[i - 1]);
  }
  // Left at its defaults, which ask for no replicates; the loop over the models below depends on
  // that.
  comparison_settings s;
  const model_comparison c = compare_models(
      {&constant_model(), &demographic_model(), &exponential_model()}, x.data(), y.data(), 40, s);
  ASSERT_EQ(c.models.size(), 3u);
  // One less than the 40 entries passed, which is also the largest x, since x starts at 0.
  EXPECT_EQ(c.classes, 39);
  EXPECT_NEAR(c.models[1].estimate[0], 4.0, 0.01);
  // Not exactly zero: the expected data were rounded to float and the optimiser stops at a finite
  // precision.
  EXPECT_LT(c.models[1].ssd, 1e-10);
  // Constant size is nested in the sudden expansion and in the growth.
  EXPECT_GT(c.models[0].ssd, c.models[1].ssd);
  // Equality is allowed here, unlike for the sudden expansion: the growth model can do no worse
  // than the constant size it contains, but it need not do better on data it did not generate.
  EXPECT_GE(c.models[0].ssd, c.models[2].ssd);
  for (const compared_model& m : c.models) {
    EXPECT_EQ(m.replicates, 0);
    EXPECT_TRUE(m.intervals.empty());
    EXPECT_FALSE(m.tested);
  }
  std::ostringstream out;
  write_comparison_console(out, c);
  EXPECT_NE(out.str().find("No test against constant size without bootstrap replicates.\n"),
            std::string::npos);
}

// The models' double bootstrap arithmetic on the hand-worked table of
// tests/bootstrap/test_calibrate.cpp (20 replicates of 20 inner ones: P =
// 0.3; tau's 90% interval [1, 20] read at levels 0 and 0.95; theta0's 90%
// and 95% lower sides 1.1 and 1.0), then on random tables against the
// run's own calibration (calibrate_from_rows, three parameters in float).
TEST(ModelComparison, CalibrationArithmetic) {
  std::vector<model_calibration_row> rows;
  for (int b = 0; b < 20; ++b) {
    model_calibration_row r;
    // Since 7 and 20 share no factor, tau takes each of 1 to 20 once, out of order, so the
    // calibration cannot lean on rows that arrive sorted. Theta0 runs from 1.0 to 2.9 and theta1
    // from 10 to 200.
    r.value = {static_cast<double>((b * 7) % 20 + 1), 1.0 + 0.1 * b, 10.0 * (b + 1)};
    r.inner = 20;
    r.inner_attempts = 21;
    // Counts of inner replicates below the estimate, in the order tau, theta0, theta1. Tau's go 0,
    // 0, 0, 1 up to 17, while theta0 has 4 below and 2 equal in every row.
    r.below = {b < 2 ? 0 : b - 2, 4, b};
    r.equal = {0, 2, 0};
    r.worse = b;
    rows.push_back(r);
  }
  // With 5 as the observed count, the six rows whose worse is 0 to 5 are at or under it, and 6 /
  // 20 is the P of 0.3 expected below.
  const model_calibration c = calibrate_model_rows(rows, 5, {true, true, true}, 20);
  ASSERT_TRUE(c.ran);
  EXPECT_EQ(c.replicates_used, 20);
  EXPECT_EQ(c.inner_accepted, 400);
  EXPECT_EQ(c.inner_attempts, 420);
  EXPECT_DOUBLE_EQ(c.p_value, 0.3);
  ASSERT_EQ(c.intervals.size(), 3u);
  ASSERT_EQ(c.intervals[0].size(), 3u);
  // Indexed by parameter, then by level: tau at 90%. The pair holds the calibrated levels at which
  // the lower and the upper side are read.
  EXPECT_DOUBLE_EQ(c.levels[0][2].first, 0.0);
  EXPECT_DOUBLE_EQ(c.levels[0][2].second, 0.95);
  EXPECT_EQ(c.intervals[0][2].lower, 1.0);
  EXPECT_EQ(c.intervals[0][2].upper, 20.0);
  EXPECT_DOUBLE_EQ(c.intervals[1][2].lower, 1.1);
  EXPECT_DOUBLE_EQ(c.intervals[1][1].lower, 1.0);

  // The fixed seed and the plain remainders give the same tables on every platform; the standard's
  // distribution classes would not promise that.
  std::mt19937 g(32);
  for (int table = 0; table < 20; ++table) {
    // The tables grow from 15 to 148 rows, with 10 to 14 inner replicates, so that many roundings
    // of the percentile positions are met.
    const int B = 15 + table * 7, inner = 10 + table % 5;
    std::vector<model_calibration_row> mine;
    std::vector<calibration_replicate> theirs;
    for (int b = 0; b < B; ++b) {
      model_calibration_row r;
      calibration_replicate t;
      // Rows 4, 13, 22 and so on; even the smallest table of 15 rows has two of them.
      r.inner = t.inner = b % 9 == 4 ? 0 : inner;  // some without inner replicates
      // Drawn for the rows without inner replicates too, so both calibrations have to treat a
      // count there in the same way.
      r.worse = t.worse = static_cast<int>(g() % (inner + 1));
      for (int k = 0; k < 3; ++k) {
        // Whole numbers / 4 (exact in float); some at the floor.
        const float v = g() % 6 == 0 ? 1e-5f : static_cast<float>(1 + g() % 400) / 4.0f;
        r.value.push_back(v);
        t.value[k] = v;
        const int below = static_cast<int>(g() % (inner + 1));
        // Drawn from what is left after the ones below, so the two never add up to more than
        // inner: with inner 10 and 7 below, equal is 0 to 3.
        const int equal = static_cast<int>(g() % (inner - below + 1));
        r.below.push_back(r.inner ? below : 0);
        r.equal.push_back(r.inner ? equal : 0);
        t.below[k] = r.below.back();
        t.equal[k] = r.equal.back();
      }
      mine.push_back(r);
      theirs.push_back(t);
    }
    // Bounded by the number of rows and not by inner, because the observed data set is ranked
    // among the outer replicates.
    const int observed_worse = static_cast<int>(g() % B);
    const model_calibration m = calibrate_model_rows(mine, observed_worse, {true, true, true}, inner);
    const calibration_outcome o = calibrate_from_rows(theirs, observed_worse, bootstrap_settings());
    ASSERT_TRUE(m.ran);
    ASSERT_TRUE(o.ran);
    EXPECT_DOUBLE_EQ(m.p_value, o.p_value) << table;
    for (int l = 0; l < 3; ++l)
      for (int k = 0; k < 3; ++k) {
        // The two results are indexed the other way round: parameter then level in one, level then
        // parameter in the other. The cast loses nothing, as each value came from a float, so
        // exact equality can be asked for.
        EXPECT_EQ(static_cast<float>(m.intervals[k][l].lower), o.levels[l].lower[k].value)
            << table << " " << l << " " << k;
        EXPECT_EQ(static_cast<float>(m.intervals[k][l].upper), o.levels[l].upper[k].value);
        EXPECT_DOUBLE_EQ(m.levels[k][l].first, o.levels[l].lower[k].level);
        EXPECT_DOUBLE_EQ(m.levels[k][l].second, o.levels[l].upper[k].level);
        EXPECT_EQ(m.intervals[k][l].lower_limit, o.levels[l].lower[k].limit);
        EXPECT_EQ(m.intervals[k][l].upper_limit, o.levels[l].upper[k].limit);
      }
  }
}

// Where an estimate sits: against the floor, the optimiser's cap and the
// reach of a 50-column matrix under constant size (theta0 = q / (1 - q),
// q = 1e-8^(1/50): see test_model_expected), case by case.
TEST(ModelComparison, AnEstimateAtTheTablesReachOrCapIsFlaggedOneInsideIsNot) {
  Ex_HNum table;
  testsupport::fill_occupancy_table(table, 30, 50);
  // The theta0 at which q to the 50th power is 1e-8: q is about 0.692, so the reach is about
  // 2.245. The cases scale this value instead of repeating it.
  const double q = std::pow(1e-8, 1.0 / 50.0), reach = q / (1.0 - q);
  const struct {
    const char* what;
    const demography* model;
    std::vector<double> p;
    // Which entry of p is judged; the others only complete the model's vector.
    size_t i;
    double cap;
    const Ex_HNum* matrix;
    limit_kind want;
  } cases[] = {
      {"0.1% below the table's reach", &constant_model(), {0.999 * reach}, 0, 1000.0, &table,
       limit_kind::table_reach},
      {"0.4% below it", &constant_model(), {0.996 * reach}, 0, 1000.0, &table,
       limit_kind::table_reach},
      {"2% below it", &constant_model(), {0.98 * reach}, 0, 1000.0, &table, limit_kind::none},
      {"the same value without a matrix", &constant_model(), {0.999 * reach}, 0, 1000.0, nullptr,
       limit_kind::none},
      {"at the floor", &constant_model(), {1e-7}, 0, 1000.0, &table, limit_kind::floor},
      {"0.2% below the optimiser's cap", &demographic_model(), {2.0, 1.0, 998.0}, 2, 1000.0,
       nullptr, limit_kind::cap},
      {"well inside the box", &demographic_model(), {2.0, 1.0, 900.0}, 2, 1000.0, nullptr,
       limit_kind::none},
      {"M near 0, the floor of its box", &spatial_model(), {2.0, 1.0, 20.0, 3e-5}, 3, 1000.0,
       nullptr, limit_kind::floor},
      {"M of 0.5", &spatial_model(), {2.0, 1.0, 20.0, 0.5}, 3, 1000.0, nullptr, limit_kind::none},
  };
  // Together the cases fix the tolerance from both sides: 0.4% below the reach is still flagged
  // and 2% is not; 998 counts as at a cap of 1000 and 900 does not.
  for (const auto& c : cases)
    EXPECT_EQ(parameter_limit(*c.model, c.p, c.i, c.cap, c.matrix), c.want) << c.what;
}

// The sides of the percentile intervals of 40 replicates (values 1 .. 40 in
// a scrambled order; the 95% interval reads positions 1 and 38, the 99%
// one 0 and 39), with some replicates at a limit.
TEST(ModelComparison, IntervalSidesTakeTheLimitsOfTheirReplicates) {
  const int B = 40;
  std::vector<double> values(B);
  for (int r = 0; r < B; ++r) values[r] = 1.0 + (r * 7) % B;  // 7 is prime to 40
  // Finds the unsorted index of a value. The values are whole numbers, so == is exact; a case may
  // only name 1 to 40, since the -1 for a missing value would be used as an index.
  auto replicate_of = [&](double v) {
    for (int r = 0; r < B; ++r)
      if (values[r] == v) return r;
    return -1;
  };
  const struct {
    const char* what;
    std::vector<std::pair<double, limit_kind>> at;  // value of a replicate, its limit
    // The 99% upper side reads the largest replicate, so without any limit it is still marked
    // range_end. An upper side also takes the limit of a replicate below it: 11 at the table's
    // reach marks the bound at 39. One above it does not count: 40 at its cap leaves the 95% side
    // clear.
    limit_kind lower95, upper95, upper99;
  } cases[] = {
      {"none", {}, limit_kind::none, limit_kind::none, limit_kind::range_end},
      {"the bound's replicate at its cap", {{39.0, limit_kind::cap}}, limit_kind::none,
       limit_kind::cap, limit_kind::cap},
      {"a replicate below the bound at the table's reach", {{11.0, limit_kind::table_reach}},
       limit_kind::none, limit_kind::table_reach, limit_kind::table_reach},
      {"only the largest at its cap", {{40.0, limit_kind::cap}}, limit_kind::none,
       limit_kind::none, limit_kind::cap},
      {"the bound's replicate at the floor", {{2.0, limit_kind::floor}}, limit_kind::floor,
       limit_kind::none, limit_kind::range_end},
  };
  for (const auto& c : cases) {
    std::vector<limit_kind> kinds(B, limit_kind::none);
    // The kinds follow the replicates' own order, not the sorted one, so they have to be sorted
    // along with the values.
    for (const auto& a : c.at) kinds[replicate_of(a.first)] = a.second;
    const std::vector<model_interval> v = percentile_intervals(values, kinds);
    ASSERT_EQ(v.size(), 3u);
    // A limit only adds a mark: the sides keep their values, positions 1 and 38 of the sorted 1 to
    // 40, in every case.
    EXPECT_EQ(v[1].lower, 2.0) << c.what;
    EXPECT_EQ(v[1].upper, 39.0) << c.what;
    EXPECT_EQ(v[1].lower_limit, c.lower95) << c.what;
    EXPECT_EQ(v[1].upper_limit, c.upper95) << c.what;
    EXPECT_EQ(v[0].upper_limit, c.upper99) << c.what;
  }
}

// Said in words in both writers, the optimiser's cap as that.
TEST(ModelComparison, LimitsInWordsInTheFileAndOnTheConsole) {
  model_comparison c = by_hand();
  // One entry per parameter; the other model's list is left as it was, and its estimates are
  // printed without words.
  c.models[0].estimate_limit = {limit_kind::table_reach};
  c.models[0].intervals[0][1].upper_limit = limit_kind::table_reach;
  // Theta1's 95% upper side; the words take the place of the 8 that the other tests print there.
  c.models[1].intervals[2][1].upper_limit = limit_kind::cap;
  std::ostringstream file, console;
  write_model_comparison(file, c);
  write_comparison_console(console, c);
  EXPECT_NE(file.str().find("constant\ttheta0\t4.5 (at the reach of the H table, not bounded by "
                            "the data)\t2.5\tnot bounded by the data (at the reach of the H "
                            "table)\n"),
            std::string::npos)
      << file.str();
  EXPECT_NE(file.str().find("demographic\ttheta1\t20\t1\tnot bounded by the data (at the "
                            "optimiser's cap)\n"),
            std::string::npos)
      << file.str();
  EXPECT_NE(console.str().find("theta1 = 20 [1, not bounded by the data (at the optimiser's "
                               "cap)]"),
            std::string::npos)
      << console.str();
}

// --expansion both's section: an estimate at a limit is flagged in words
// in the table, and a side of M at a limit is said, not given.
TEST(ExpansionComparison, EstimatesAndMAtALimitInWords) {
  expansion_summary d, sp;
  d.done = sp.done = true;
  sp.spatial = true;
  // tau, theta0, theta1, M
  const float dv[4] = {3.0f, 1.0f, 20.0f, 0.0f}, spv[4] = {3.0f, 1e-7f, 20.0f, 0.0f};
  std::copy(dv, dv + 4, d.value);
  std::copy(spv, spv + 4, sp.value);
  // Indexed like the values: theta0 and M.
  sp.fit_limit[1] = limit_kind::floor;
  sp.fit_limit[3] = limit_kind::floor;
  // Each entry is the estimate, then the lower and the upper side; only the sides of M are looked
  // for in the text below.
  interval_block b;
  // tau, theta0, theta1, M
  b.parameters = {
      {3.0f, 1.0f, 8.0f}, {1e-7f, 1e-7f, 4.0f}, {20.0f, 5.0f, 90.0f}, {0.0f, 0.0f, 12.0f}};
  // Only the address is kept, so b must outlive the write.
  sp.interval95 = &b;
  sp.tested = true;
  sp.replicates = 10;
  sp.lower_limit[1] = limit_kind::floor;
  sp.lower_limit[3] = limit_kind::floor;
  std::ostringstream out;
  write_expansion_comparison(out, d, sp);
  const std::string t = out.str();
  // An estimate at a limit keeps its number and gains the words, whereas a side of M, checked
  // next, is replaced by them.
  EXPECT_NE(t.find("\nspatial\t3\t1e-07 (at the floor of the search, not bounded by the data)\t20\t0 "
                   "(at the floor of the search, not bounded by the data)\t"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("\tM [not bounded by the data (at the floor of the search), 12]\n"),
            std::string::npos)
      << t;
  // The demographic summary also carries a 0 in its fourth slot, but without the spatial flag the
  // M column shows a dash.
  EXPECT_NE(t.find("\ndemographic\t3\t1\t20\t-\t"), std::string::npos) << t;
}

}  // namespace
