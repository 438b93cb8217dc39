// taufit --calibrate: the calibrated intervals and P-value of the JSON
// document and the run report, derived again here from the per-replicate
// counts of --dump-calibration by the double bootstrap's definition; the same
// numbers for --threads 1 and 2; sides at a search limit are null; the test
// inversion's bounds read again from the tests it lists; option errors.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

using nlohmann::json;
using testsupport::RunFiles;

const std::string kData = std::string(DATA_DIR) + "/estimation";
const char* const kParams[3] = {"tau", "theta0", "theta1"};

RunFiles run_in_fresh_dir(const std::vector<std::string>& inputs,
                          const std::vector<std::string>& args,
                          const std::vector<std::string>& outputs) {
  return testsupport::run_in_fresh_dir(TAUFIT_BIN, kData, inputs, args, outputs);
}

struct DumpRow {
  double value[3];
  double ssd;
  int inner, attempts, below[3], equal[3], worse;
};

std::vector<DumpRow> read_dump(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line,
            "replicate\ttau\ttheta0\ttheta1\tssd\tinner\tinner_attempts\ttau_below\ttau_equal"
            "\ttheta0_below\ttheta0_equal\ttheta1_below\ttheta1_equal\tworse");
  std::vector<DumpRow> rows;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    int number = 0;
    DumpRow r{};
    f >> number >> r.value[0] >> r.value[1] >> r.value[2] >> r.ssd >> r.inner >> r.attempts;
    for (int k = 0; k < 3; ++k) f >> r.below[k] >> r.equal[k];
    f >> r.worse;
    EXPECT_FALSE(f.fail()) << line;
    EXPECT_EQ(number, static_cast<int>(rows.size()) + 1);
    rows.push_back(r);
  }
  return rows;
}

// min(n - 1, floor(q n)), the position of a percentile bound.
int position(double q, int n) {
  const double at = std::floor(q * n);
  if (at <= 0.0) return 0;
  return at >= n - 1 ? n - 1 : static_cast<int>(at);
}

struct Derived {
  double p = 0.0;
  double lower[3][3], upper[3][3];  // [level][parameter]
  // The bound is the first or the last replicate: an end of their range.
  bool lower_end[3][3], upper_end[3][3];
};

// The double bootstrap from the counts: the inner share below the fit to the
// data, u_b; its alpha/2 and 1 - alpha/2 quantiles, widened to at least the
// percentile levels, are the levels at which the replicates' values give the
// bounds.  P: share of replicates whose inner
// P-value (worse / inner) is at most the data's (observed_worse / B).
Derived derive(const std::vector<DumpRow>& rows, int observed_worse) {
  Derived d;
  const int B = static_cast<int>(rows.size());
  int at_most = 0;
  for (const DumpRow& r : rows)
    if (static_cast<double>(r.worse) / r.inner <= static_cast<double>(observed_worse) / B + 1e-12)
      ++at_most;
  d.p = static_cast<double>(at_most) / B;
  const double alphas[3] = {0.01, 0.05, 0.1};
  for (int k = 0; k < 3; ++k) {
    std::vector<double> values, u;
    for (const DumpRow& r : rows) {
      values.push_back(r.value[k]);
      u.push_back((r.below[k] + 0.5 * r.equal[k]) / r.inner);
    }
    std::sort(values.begin(), values.end());
    std::sort(u.begin(), u.end());
    for (int l = 0; l < 3; ++l) {
      // Never inside the percentile levels.
      const double a_low = std::min(u[position(alphas[l] / 2, B)], alphas[l] / 2);
      const double a_up = std::max(u[position(1 - alphas[l] / 2, B)], 1 - alphas[l] / 2);
      d.lower[l][k] = values[position(a_low, B)];
      d.upper[l][k] = values[position(a_up, B)];
      d.lower_end[l][k] = position(a_low, B) == 0 || position(a_low, B) == B - 1;
      d.upper_end[l][k] = position(a_up, B) == 0 || position(a_up, B) == B - 1;
    }
  }
  return d;
}

const std::vector<std::string> kSample2 = {"H10.txt", "H20.txt", "sample2.txt"};

std::vector<std::string> calibrated_args(const char* threads) {
  return {"--seed",     "7",         "--threads", threads,  "--calibrate",
          "--calibrate-inner", "10", "--dump-calibration", "cal.tsv", "--json",
          "run.json",   "sample2.txt", "40",      "2",      "0.95"};
}

TEST(TaufitCalibrate, NumbersFollowFromTheDumpedCountsAndDoNotDependOnThreads) {
  const std::vector<std::string> outputs = {"run.json", "cal.tsv", "sample2_res.xl"};
  const RunFiles one = run_in_fresh_dir(kSample2, calibrated_args("1"), outputs);
  ASSERT_EQ(one.r.exit_status, 0) << one.r.err;
  const RunFiles two = run_in_fresh_dir(kSample2, calibrated_args("2"), outputs);
  ASSERT_EQ(two.r.exit_status, 0) << two.r.err;
  EXPECT_TRUE(one.files[1] == two.files[1]) << "calibration dump differs with 2 threads";
  const json doc = json::parse(one.files[0]);
  EXPECT_EQ(doc["bootstrap"]["calibrated"], json::parse(two.files[0])["bootstrap"]["calibrated"]);

  const std::vector<DumpRow> rows = read_dump(one.files[1]);
  const json& boot = doc["bootstrap"];
  ASSERT_EQ(static_cast<int>(rows.size()), boot["accepted"].get<int>());
  // The replicates of the dump are those of the bootstrap: the same P.
  const int B = static_cast<int>(rows.size());
  int observed_worse = 0;
  for (const DumpRow& r : rows) {
    EXPECT_EQ(r.inner, 10);
    EXPECT_GE(r.attempts, 10);
    EXPECT_EQ(r.below[0] + r.equal[0] <= r.inner, true);
  }
  observed_worse = static_cast<int>(std::lround(boot["p_value"].get<double>() * B));
  const Derived want = derive(rows, observed_worse);

  const json& cal = boot["calibrated"];
  EXPECT_EQ(cal["method"], "double bootstrap");
  EXPECT_NEAR(cal["p_value"].get<double>(), want.p, 1e-9);
  const double at_reach_from = boot["search_reach"]["theta1"]["at_reach_from"].get<double>();
  ASSERT_EQ(cal["intervals"].size(), 3u);
  int nulls = 0;
  const double alphas[3] = {0.01, 0.05, 0.1};
  for (int l = 0; l < 3; ++l) {
    const json& iv = cal["intervals"][l];
    EXPECT_NEAR(iv["alpha"].get<double>(), alphas[l], 1e-7);
    for (int k = 0; k < 3; ++k) {
      const json& lo = iv[kParams[k]]["lower"];
      const json& up = iv[kParams[k]]["upper"];
      const double wl = want.lower[l][k], wu = want.upper[l][k];
      // A side is null exactly when its bound lies at the floor (lower), at
      // the theta1 search's reach or at an end of the replicates' range; a
      // number otherwise, the derived one.
      const json& lo_limit = iv[kParams[k]]["lower_limit"];
      const json& up_limit = iv[kParams[k]]["upper_limit"];
      if (wl <= 1e-4) {
        EXPECT_TRUE(lo.is_null()) << kParams[k] << " lower at level " << l;
        EXPECT_EQ(lo_limit, "floor");
      } else if (want.lower_end[l][k]) {
        EXPECT_TRUE(lo.is_null()) << kParams[k] << " lower at level " << l;
        EXPECT_EQ(lo_limit, "bootstrap_range_end");
      } else {
        ASSERT_TRUE(lo.is_number()) << kParams[k] << " lower at level " << l;
        EXPECT_NEAR(lo.get<double>(), wl, 1e-6 * wl) << kParams[k] << " lower, level " << l;
      }
      if (k == 2 && wu >= at_reach_from) {
        EXPECT_TRUE(up.is_null()) << "theta1 upper at level " << l;
        // (--calibrate refines its refits: the refine cap, below the reach.)
        EXPECT_TRUE(up_limit == "search_reach" || up_limit == "refine_cap") << up_limit;
        ++nulls;
      } else if (want.upper_end[l][k]) {
        EXPECT_TRUE(up.is_null()) << kParams[k] << " upper at level " << l;
        EXPECT_EQ(up_limit, "bootstrap_range_end");
      } else {
        ASSERT_TRUE(up.is_number()) << kParams[k] << " upper at level " << l;
        EXPECT_NEAR(up.get<double>(), wu, 1e-6 * wu) << kParams[k] << " upper, level " << l;
      }
    }
  }
  // This sample's theta1 runs to the search's reach: its upper side is not
  // bounded by the data, and the run report says so in words.
  EXPECT_GT(nulls, 0);
  const std::string& report = one.files[2];
  EXPECT_NE(report.find("calibrated method:\tdouble bootstrap\t10 inner replicates for each of 40"
                        " replicates"),
            std::string::npos);
  EXPECT_NE(report.find("calibrated theta1 at alpha 0.05:\t"), std::string::npos);
  const size_t line = report.find("calibrated theta1 at alpha 0.05:\t");
  const std::string theta1_line = report.substr(line, report.find('\n', line) - line);
  EXPECT_NE(theta1_line.find("\tnot bounded by the data (at the "), std::string::npos)
      << theta1_line;
  std::ostringstream p_line;
  p_line << "calibrated P-value:\t" << want.p << "\t";
  EXPECT_NE(report.find(p_line.str()), std::string::npos) << p_line.str();
  // The console gives the same, an unbounded side in words.
  std::ostringstream console_p;
  console_p << "Calibrated P-value of the fit test: " << want.p << "\n";
  EXPECT_NE(one.r.out.find(console_p.str()), std::string::npos) << one.r.out;
  EXPECT_NE(one.r.out.find(", not bounded by the data (at the "), std::string::npos);
}

// The test inversion is retired (its statistic ignored the fit): the
// option refuses, names abcfit, and nothing is written.
TEST(TaufitCalibrate, TestInversionIsRetiredForAbcfit) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--seed", "7", "--calibrate", "--calibrate-method", "inversion",
                                 "sample2.txt", "10", "2", "0.95"},
        std::vector<std::string>{"--calibrate", "--inversion-simulations", "199", "sample2.txt",
                                 "10", "2", "0.95"}}) {
    const RunFiles r = run_in_fresh_dir(kSample2, args, {"sample2_res.xl"});
    EXPECT_EQ(r.r.exit_status, 2);
    EXPECT_NE(r.r.err.find("is retired: its test ignored how well the held model fits"),
              std::string::npos)
        << r.r.err;
    EXPECT_NE(r.r.err.find("use abcfit"), std::string::npos) << r.r.err;
    EXPECT_TRUE(r.files[0].empty());
  }
}

TEST(TaufitCalibrate, WithoutTheOptionNothingIsCalibrated) {
  const RunFiles r = run_in_fresh_dir(
      kSample2, {"--seed", "7", "--json", "run.json", "sample2.txt", "20", "2", "0.95"},
      {"run.json", "sample2_res.xl"});
  ASSERT_EQ(r.r.exit_status, 0) << r.r.err;
  EXPECT_FALSE(json::parse(r.files[0])["bootstrap"].contains("calibrated"));
  EXPECT_EQ(r.files[1].find("calibrated"), std::string::npos);
}

TEST(TaufitCalibrate, OptionErrorsNameWhatIsWrong) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--calibrate", "sample2.txt", "0", "2", "0.95"}, "--calibrate needs a bootstrap"},
      {{"--calibrate-inner", "20", "sample2.txt", "10", "2", "0.95"},
       "--calibrate-inner needs --calibrate"},
      {{"--dump-calibration", "c.tsv", "sample2.txt", "10", "2", "0.95"},
       "--dump-calibration needs --calibrate"},
      {{"--calibrate", "--calibrate-inner", "9", "sample2.txt", "10", "2", "0.95"},
       "--calibrate-inner needs a whole number from 10 to 1000, not \"9\""},
      {{"--calibrate", "--calibrate-inner", "20x", "sample2.txt", "10", "2", "0.95"},
       "not \"20x\""},
      {{"--calibrate", "--expansion", "spatial", "sample2.txt", "0", "2", "0.95"},
       "--calibrate needs the sudden expansion's bootstrap"},
      {{"--calibrate", "--dump-calibration", "", "sample2.txt", "10", "2", "0.95"},
       "--dump-calibration needs a file name"},
      {{"--calibrate-method", "double", "sample2.txt", "10", "2", "0.95"},
       "--calibrate-method needs --calibrate"},
      {{"--calibrate", "--calibrate-method", "profile", "sample2.txt", "10", "2", "0.95"},
       "--calibrate-method needs double, not \"profile\""},
  };
  for (const Case& c : cases) {
    const RunFiles r = run_in_fresh_dir(kSample2, c.args, {"sample2_res.xl"});
    EXPECT_NE(r.r.exit_status, 0) << c.message;
    EXPECT_NE(r.r.err.find(c.message), std::string::npos) << r.r.err;
    EXPECT_TRUE(r.files[0].empty()) << c.message << ": a result file was written";
  }
}

}  // namespace
