// run_bootstrap on scripted replicates: every simulated distribution, refit
// and SSD is chosen by the test, so the sections it writes, the summary
// line and the report can be derived here by hand (sorted lists read at the
// percentile positions of a table, counts with the comparisons of the fit
// test and of the raggedness test, ties included).

#include "taufit/bootstrap/bootstrap.h"
#include "taufit/estimation/bootstrap_texts.h"
#include "taufit/simulator/simulate_replicate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/scoped.h"

namespace {

struct Attempt {
  bool simulated = true;
  bool converged = true;
  bootstrap_fit fit{std::vector<float>(3, 0.0f)};  // tau, theta0, theta1
  float ssd = 0.0f;
  float segregating_sites = 0.0f;
  float f[3] = {0.0f, 0.0f, 0.0f};  // frequencies of 0, 1, 2 differences
};

class ScriptedSteps : public bootstrap_steps {
 public:
  explicit ScriptedSteps(std::vector<Attempt> a) : attempts_(std::move(a)) {}
  bool simulate(const bootstrap_fit&, float* x, float* y, int K, float& s) override {
    const Attempt& a = attempts_.at(next_);
    if (!a.simulated) {
      ++next_;
      return false;
    }
    for (int i = 1; i <= K + 9; ++i) {
      x[i] = static_cast<float>(i - 1);
      y[i] = i <= 3 ? a.f[i - 1] : 0.0f;
    }
    s = a.segregating_sites;
    return true;
  }
  bool refit(bootstrap_fit& estimate, float& ssd, float*, float*, int) override {
    const Attempt& a = attempts_.at(next_++);
    estimate = a.fit;
    ssd = a.ssd;
    return a.converged;
  }

 private:
  std::vector<Attempt> attempts_;
  size_t next_ = 0;
};

const int kB = 40;
const float kObservedSsd = 0.01f;
const float kObserved[3] = {0.2f, 0.5f, 0.3f};

// Accepted replicate j of 40: values are permutations of known sets, so the
// sorted lists are known; ties with the observed SSD right after the
// p_count replicates that fit worse.
Attempt accepted(int j, int p_count) {
  Attempt a;
  a.fit.value[kFitTau] = static_cast<float>(1 + (7 * j) % 40);
  a.fit.value[kFitTheta0] = 0.25f * static_cast<float>((11 * j) % 40);  // one of them is 0
  a.fit.value[kFitTheta1] = static_cast<float>(10 + (13 * j) % 40);
  if (j == 5) a.fit.value[kFitTheta1] = 3700.0f;  // at the reach (from 3620 on)
  if (j == 6) a.fit.value[kFitTheta1] = 4519.0f;  // at the reach
  if (j == 7) a.fit.value[kFitTheta1] = 3600.0f;  // just below it
  if (j < p_count)
    a.ssd = kObservedSsd + 0.001f;
  else if (j < p_count + 4)
    a.ssd = kObservedSsd;  // equal: not a worse fit
  else
    a.ssd = kObservedSsd - 0.001f;
  a.segregating_sites = static_cast<float>(10 + j % 3);
  a.f[0] = 0.01f * static_cast<float>(1 + (17 * j) % 40);
  a.f[1] = 0.3f + 0.001f * static_cast<float>(1 + (19 * j) % 40);
  a.f[2] = 1.0f - a.f[0] - a.f[1];
  if (j == 39)  // the observed distribution itself: as ragged as the data
    for (int i = 0; i < 3; ++i) a.f[i] = kObserved[i];
  return a;
}

// Bounds of an ascending list at the positions of the percentile rule,
// written out for 40 values (and 39 for theta1/theta0, where one refitted
// theta0 is 0): alpha 0.01 -> 0 and 39, 0.05 -> 1 and 38, 0.1 -> 2 and 37.
struct Positions {
  int low, up;
};
const Positions kPositions40[3] = {{0, 39}, {1, 38}, {2, 37}};
const Positions kPositions39[3] = {{0, 38}, {0, 38}, {1, 37}};

std::string fmt(double v) {
  std::ostringstream s;
  s << static_cast<float>(v);
  return s.str();
}

using testsupport::lines_of;

// The tab-separated fields of a line.
std::vector<std::string> fields(const std::string& line) { return testsupport::split(line, '\t'); }

size_t find_line(const std::vector<std::string>& lines, const std::string& text, size_t from = 0) {
  for (size_t i = from; i < lines.size(); ++i)
    if (lines[i] == text) return i;
  return lines.size();
}

double raggedness_by_hand(const float f[3]) {
  const double a = f[0], b = f[1], c = f[2];
  return (b - a) * (b - a) + (c - b) * (c - b) + c * c;
}

struct Case {
  int p_count;  // replicates that fit worse than the data
  const char* p_text;
  const char* sign;
};

class RunBootstrapScripted : public ::testing::TestWithParam<Case> {};

TEST_P(RunBootstrapScripted, SectionsSummaryAndReport) {
  const Case c = GetParam();
  // --- buildup: a failed simulation and two refits that do not converge
  // among the 40 accepted replicates; their values must not count.
  std::vector<Attempt> attempts;
  for (int j = 0; j < kB; ++j) {
    if (j == 3) {
      Attempt failed;
      failed.simulated = false;
      attempts.push_back(failed);
    }
    if (j == 10)
      for (int d = 0; d < 2; ++d) {
        Attempt dropped = accepted(j, c.p_count);
        dropped.converged = false;
        dropped.fit.value[kFitTau] = 1000.0f;
        dropped.fit.value[kFitTheta1] = 4500.0f;
        dropped.ssd = 1.0f;
        dropped.f[0] = 0.9f;
        attempts.push_back(dropped);
      }
    attempts.push_back(accepted(j, c.p_count));
  }
  ScriptedSteps steps(attempts);

  const int K = 4, length = 14;
  float x[kRunArraySize] = {0}, y[kRunArraySize] = {0}, z[kRunArraySize] = {0};
  for (int i = 1; i < 110; ++i) x[i] = static_cast<float>(i - 1);
  for (int i = 0; i < 3; ++i) y[i + 1] = kObserved[i];
  const float zs[4] = {0.21f, 0.49f, 0.28f, 0.02f};
  for (int i = 0; i < 4; ++i) z[i + 1] = zs[i];

  bootstrap_fit fit{std::vector<float>(3, 0.0f)};  // tau, theta0, theta1
  fit.value[kFitTau] = 3.0f;
  fit.value[kFitTheta0] = 1.0f;
  fit.value[kFitTheta1] = 20.0f;
  bootstrap_settings s;
  s.replicates = kB;
  s.observed_ssd = kObservedSsd;
  s.class_count_plus1 = 4;
  s.reach[kFitTheta1].reach = 4520.0f;
  s.reach[kFitTheta1].at_reach_from = 3620.0f;
  s.reach[kFitTau].reach = 903.0f;
  s.reach[kFitTau].at_reach_from = 723.0f;
  s.reach[kFitTheta0].reach = 901.0f;
  s.reach[kFitTheta0].at_reach_from = 721.0f;

  // The library prints nothing itself: its console lines, result sections
  // and summary head come from the texts of the estimation layer.
  std::ostringstream result, summary, shown_console;
  bootstrap_console shown(shown_console, result, summary, "obs.txt", x, z, K);
  testsupport::CoutCapture console;
  const bootstrap_outcome out = run_bootstrap(steps, fit, s, x, y, K, length, &shown);
  EXPECT_EQ(console.str(), "");
  EXPECT_EQ(shown_console.str().rfind("Replicate No. 0 :\n", 0), 0u) << shown_console.str();

  // --- the values the sections must show, from the accepted replicates
  std::vector<double> tau, theta0, theta1, ratio, mean, segs, cls[3];
  int worse = 0, ragged = 0;
  double sum[3] = {0, 0, 0};
  for (int j = 0; j < kB; ++j) {
    const Attempt a = accepted(j, c.p_count);
    tau.push_back(a.fit.value[kFitTau]);
    theta0.push_back(a.fit.value[kFitTheta0]);
    theta1.push_back(a.fit.value[kFitTheta1]);
    if (a.fit.value[kFitTheta0] > 0) ratio.push_back(static_cast<float>(a.fit.value[kFitTheta1] / a.fit.value[kFitTheta0]));
    mean.push_back(1.0 * a.f[1] + 2.0 * a.f[2]);
    segs.push_back(a.segregating_sites);
    for (int i = 0; i < 3; ++i) {
      cls[i].push_back(a.f[i]);
      sum[i] += a.f[i];
    }
    if (a.ssd > kObservedSsd) ++worse;
    if (raggedness_by_hand(a.f) >= raggedness_by_hand(kObserved)) ++ragged;
  }
  for (auto* v : {&tau, &theta0, &theta1, &ratio, &mean, &segs, &cls[0], &cls[1], &cls[2]})
    std::sort(v->begin(), v->end());
  ASSERT_EQ(ratio.size(), 39u);

  // --- checks: the comparison table (K rows)
  const auto lines = lines_of(result.str());
  size_t head = find_line(lines, "#Diff \t Observed \t Simulated\t Model Freq.");
  ASSERT_LT(head, lines.size()) << result.str();
  for (int i = 1; i <= K; ++i) {
    const auto f = fields(lines[head + i]);
    ASSERT_EQ(f.size(), 4u) << lines[head + i];
    EXPECT_EQ(f[0], fmt(i - 1));
    EXPECT_EQ(f[1], fmt(i <= 3 ? kObserved[i - 1] : 0.0f));
    EXPECT_NEAR(std::stod(f[2]), i <= 3 ? sum[i - 1] / kB : 0.0, 1e-6) << lines[head + i];
    EXPECT_EQ(f[3], fmt(zs[i - 1]));
  }
  EXPECT_EQ(lines[head + K + 1], "");

  // the three interval blocks
  const char* alphas[3] = {"0.01", "0.05", "0.1"};
  for (int l = 0; l < 3; ++l) {
    const size_t b = find_line(
        lines, std::string("Confidence intervals (Percentile method):\t alpha=\t") + alphas[l]);
    ASSERT_LT(b, lines.size()) << alphas[l];
    const Positions p = kPositions40[l], q = kPositions39[l];
    auto row = [&](size_t at, const std::string& name, const std::string& est,
                   const std::vector<double>& list, Positions pos) {
      EXPECT_EQ(lines[b + at], name + "\t" + est + "\t" + fmt(list[pos.low]) + "\t" +
                                   fmt(list[pos.up]))
          << "alpha " << alphas[l];
    };
    row(3, "Tau", "3", tau, p);
    row(4, "theta", "20", theta1, p);
    row(5, "theta0", "1", theta0, p);
    row(6, "theta/theta0", "20", ratio, q);
    // Means are sums of products: compared as numbers.
    const auto m = fields(lines[b + 7]);
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[0], "Mean No. of pairwise diff.");
    EXPECT_NEAR(std::stod(m[1]), 1.0 * 0.5 + 2.0 * 0.3, 1e-6);
    EXPECT_NEAR(std::stod(m[2]), mean[p.low], 1e-6);
    EXPECT_NEAR(std::stod(m[3]), mean[p.up], 1e-6);
    // mean polymorphic sites: (14 x 10 + 13 x 11 + 13 x 12) / 40
    row(8, "No. pol. sites", fmt((14 * 10 + 13 * 11 + 13 * 12) / 40.0), segs, p);
    // per-class bounds, each from its own class
    for (int i = 1; i <= 3; ++i)
      row(8 + i, "y[" + std::to_string(i) + "]", fmt(kObserved[i - 1]), cls[i - 1], p);
    EXPECT_EQ(lines[b + 12], "");
  }

  // polymorphic sites: one class per integer, relative frequencies
  const size_t h = find_line(lines, "Distribution of polymorphic sites");
  ASSERT_LT(h, lines.size());
  EXPECT_EQ(lines[h + 2], "10\t0.35");
  EXPECT_EQ(lines[h + 3], "11\t0.325");
  EXPECT_EQ(lines[h + 4], "12\t0.325");
  EXPECT_EQ(lines[h + 5], "");

  // fit test: only strictly worse fits count
  const size_t t = find_line(lines, "Test that data follows the model:");
  ASSERT_LT(t, lines.size());
  EXPECT_EQ(worse, c.p_count);
  EXPECT_EQ(lines[t + 1], std::string("P=") + c.p_text);

  // summary: 95% bounds (positions 1 and 38) to three digits, then P and its sign
  EXPECT_EQ(summary.str(), std::string("obs.txt\t3\t[2 , 39]\t20\t[11 , 3.7e+03]\t1\t[0.25 , 9.5]\t") +
                               c.p_text + "\t" + c.sign);
  EXPECT_TRUE(shown.summary_head_written());
  EXPECT_EQ(out.replicates, kB);

  // report: accounting, reach, raggedness test (ties counted)
  const bootstrap_report& r = out.report;
  EXPECT_TRUE(r.ran);
  EXPECT_EQ(r.requested, kB);
  EXPECT_EQ(r.accepted, kB);
  EXPECT_EQ(r.attempts, kB + 3);
  EXPECT_EQ(r.simulations_failed, 1);
  EXPECT_EQ(r.refits_not_converged, 2);
  EXPECT_FALSE(r.gave_up);
  EXPECT_EQ(r.reach[kFitTheta1].at_reach, 2);
  EXPECT_EQ(r.reach[kFitTheta1].reach, 4520.0f);
  EXPECT_EQ(r.reach[kFitTheta1].at_reach_from, 3620.0f);
  const bool up_flags[3] = {true, true, false};  // positions 39, 38: at reach; 37: 3600
  for (int l = 0; l < 3; ++l) {
    EXPECT_EQ(r.reach[kFitTheta1].up_set_by_search[l], up_flags[l]) << alphas[l];
    EXPECT_FALSE(r.reach[kFitTheta1].low_set_by_search[l]);
    EXPECT_FALSE(r.reach[kFitTau].up_set_by_search[l]);
    EXPECT_FALSE(r.reach[kFitTheta0].up_set_by_search[l]);
  }
  EXPECT_EQ(r.reach[kFitTau].at_reach, 0);
  EXPECT_EQ(r.reach[kFitTheta0].at_reach, 0);
  EXPECT_TRUE(r.raggedness.tested);
  EXPECT_NEAR(r.raggedness.observed, 0.22, 1e-7);
  EXPECT_EQ(r.raggedness.replicates, kB);
  EXPECT_EQ(r.raggedness.at_least_observed, ragged);
  EXPECT_DOUBLE_EQ(r.raggedness.p_value, static_cast<double>(ragged) / kB);
}

// P = 1/40 = 0.025 is significant at 5%; P = 2/40 = 0.05 is not.
INSTANTIATE_TEST_SUITE_P(PValues, RunBootstrapScripted,
                         ::testing::Values(Case{1, "0.025", "+"}, Case{2, "0.05", "-"}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return "worse" + std::to_string(info.param.p_count);
                         });

TEST(RunBootstrapScripted, GivingUpIsReported) {
  std::vector<Attempt> attempts(1000);
  for (Attempt& a : attempts) a.simulated = false;
  ScriptedSteps steps(attempts);
  float x[kRunArraySize] = {0}, y[kRunArraySize] = {0}, z[kRunArraySize] = {0};
  bootstrap_fit fit{std::vector<float>(3, 0.0f)};  // tau, theta0, theta1
  bootstrap_settings s;
  s.replicates = 3;
  std::ostringstream result, summary, shown_console;
  bootstrap_console shown(shown_console, result, summary, "obs.txt", x, z, 4);
  testsupport::CoutCapture console;
  const bootstrap_outcome out = run_bootstrap(steps, fit, s, x, y, 4, 14, &shown);
  EXPECT_EQ(console.str(), "");
  EXPECT_NE(shown_console.str().find("\n1000 attempts in a row gave no replicate that could be "
                                     "fitted: the bootstrap stops after 0 replicates\n"),
            std::string::npos)
      << shown_console.str();
  EXPECT_EQ(result.str(), "\n\nNo bootstrap replicate could be fitted.\n");
  EXPECT_FALSE(shown.summary_head_written());
  EXPECT_EQ(out.replicates, 0);
  EXPECT_TRUE(out.report.gave_up);
  EXPECT_EQ(out.report.attempts, 1000);
  EXPECT_EQ(out.report.simulations_failed, 1000);
  EXPECT_EQ(out.report.accepted, 0);
  EXPECT_FALSE(out.report.raggedness.tested);
  EXPECT_EQ(summary.str(), "");
}

}  // namespace
