// run_bootstrap on several threads, with steps whose replicates are drawn
// from the generator: attempt a must draw from the stream of (seed value,
// a) whatever thread makes it, and the attempts must be taken in order, so
// that every output is the same for any number of threads and equals a
// recomputation attempt by attempt.  Then refits at the --refine cap.

#include "taufit/bootstrap/bootstrap.h"
#include "taufit/estimation/bootstrap_texts.h"
#include "taufit/simulator/simulate_replicate.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/console.h"
#include "numeric/deviates.h"

namespace {

// One attempt from three uniforms of the thread's stream: frequencies of
// 0, 1, 2 differences, a refit, and a refit that fails about one time in 8.
struct Drawn {
  float f[3];
  bootstrap_fit fit{std::vector<float>(3, 0.0f)};  // tau, theta0, theta1
  bool converged;
};

Drawn draw_attempt() {
  long keep = 1;
  Drawn d;
  const double u1 = ran3(&keep), u2 = ran3(&keep), u3 = ran3(&keep);
  d.f[0] = static_cast<float>(0.2 * u1);
  d.f[1] = static_cast<float>(0.3 + 0.2 * u2);
  d.f[2] = 1.0f - d.f[0] - d.f[1];
  d.fit.value[kFitTau] = static_cast<float>(1.0 + 10.0 * u1);
  d.fit.value[kFitTheta0] = static_cast<float>(0.5 * u2);
  d.fit.value[kFitTheta1] = static_cast<float>(10.0 + 100.0 * u3);
  d.converged = u3 >= 0.125;
  return d;
}

class DrawingSteps : public bootstrap_steps {
 public:
  bool simulate(const bootstrap_fit&, float* x, float* y, int K, float& s) override {
    drawn_ = draw_attempt();
    for (int i = 1; i <= K + 9; ++i) {
      x[i] = static_cast<float>(i - 1);
      y[i] = i <= 3 ? drawn_.f[i - 1] : 0.0f;
    }
    s = 10.0f * drawn_.f[1];
    console() << " simulated " << drawn_.f[0];
    return true;
  }
  bool refit(bootstrap_fit& estimate, float& ssd, float*, float*, int) override {
    estimate = drawn_.fit;
    ssd = drawn_.f[2] / 10.0f;
    console() << " refit " << estimate.value[kFitTau];
    accepted_.clear();
    if (drawn_.converged) accepted_ = "\t" + std::to_string(estimate.value[kFitTau]) + "\n";
    return drawn_.converged;
  }
  std::unique_ptr<bootstrap_steps> worker_copy() override {
    return std::unique_ptr<bootstrap_steps>(new DrawingSteps);
  }
  std::string take_dump_text() override { return std::move(accepted_); }
  void dump_from_worker(const std::string& text) override {
    if (!text.empty()) log << ++accepted_count_ << text;
  }
  std::ostringstream log;

 private:
  Drawn drawn_{};
  std::string accepted_;
  int accepted_count_ = 0;
};

struct Outputs {
  std::string console, result, summary, accepted;
  bootstrap_outcome outcome;
};

Outputs run(int threads, int replicates) {
  DrawingSteps steps;
  bootstrap_settings s;
  s.replicates = replicates;
  s.observed_ssd = 0.05f;
  s.class_count_plus1 = 3;
  s.threads = threads;
  s.seed_value = 2024;
  float x[kRunArraySize] = {}, y[kRunArraySize] = {}, z[kRunArraySize] = {};
  for (int i = 1; i <= 3; ++i) {
    x[i] = static_cast<float>(i - 1);
    y[i] = 0.3f;
    z[i] = 0.3f;
  }
  std::ostringstream result, summary;
  Outputs r;
  testing::internal::CaptureStdout();
  bootstrap_console shown(std::cout, result, summary, "drawn.txt", x, z, 1);
  r.outcome = run_bootstrap(steps, bootstrap_fit{{5.0f, 0.2f, 50.0f}}, s, x, y, 1, 20, &shown);
  r.console = testing::internal::GetCapturedStdout();
  r.result = result.str();
  r.summary = summary.str();
  r.accepted = steps.log.str();
  return r;
}

TEST(BootstrapThreads, SameOutputForAnyNumberOfThreadsAndEachAttemptFromItsStream) {
  const int B = 300;
  const Outputs one = run(1, B);
  for (int threads : {2, 3, 5}) {
    const Outputs r = run(threads, B);
    EXPECT_EQ(r.console, one.console) << threads;
    EXPECT_EQ(r.result, one.result) << threads;
    EXPECT_EQ(r.summary, one.summary) << threads;
    EXPECT_EQ(r.accepted, one.accepted) << threads;
    EXPECT_EQ(r.outcome.p_value, one.outcome.p_value);
    EXPECT_EQ(r.outcome.report.attempts, one.outcome.report.attempts);
  }

  // Recomputed attempt by attempt from the streams of (2024, a): the
  // console lines in order, the accepted and dropped counts.
  std::string want;
  int accepted = 0, attempts = 0, dropped = 0;
  for (std::uint64_t a = 0; accepted < B; ++a) {
    ran3_stream s;
    seed_replicate_stream(s, 2024, a);
    stream_scope scope(s);
    const Drawn d = draw_attempt();
    std::ostringstream line;
    line << "Replicate No. " << accepted << " : simulated " << d.f[0] << " refit " << d.fit.value[kFitTau]
         << "\n";
    want += line.str();
    ++attempts;
    if (d.converged)
      ++accepted;
    else
      ++dropped;
  }
  EXPECT_EQ(one.console.substr(0, want.size()), want);
  EXPECT_EQ(one.outcome.report.attempts, attempts);
  EXPECT_EQ(one.outcome.report.refits_not_converged, dropped);
  EXPECT_EQ(one.outcome.replicates, B);
  EXPECT_GT(dropped, 0);
  EXPECT_EQ(one.outcome.report.threads, 1);
  // One accepted line per replicate, numbered in order.
  std::istringstream lines(one.accepted);
  std::string l;
  int n = 0;
  while (std::getline(lines, l)) EXPECT_EQ(l.substr(0, l.find('\t')), std::to_string(++n));
  EXPECT_EQ(n, B);
}

// Refits whose theta1 is at the --refine cap for the highest tenth of the
// replicates: the count, and the upper bounds at all three levels (the
// 99.5%, 97.5% and 95% positions of 40 sorted values fall in that tenth),
// must be reported as not bounded by the data.
class CappedSteps : public bootstrap_steps {
 public:
  explicit CappedSteps(float cap) : cap_(cap) {}
  bool simulate(const bootstrap_fit&, float* x, float* y, int K, float& s) override {
    for (int i = 1; i <= K + 9; ++i) {
      x[i] = static_cast<float>(i - 1);
      y[i] = i <= 3 ? 0.3f : 0.0f;
    }
    s = 5.0f;
    return true;
  }
  bool refit(bootstrap_fit& estimate, float& ssd, float*, float*, int) override {
    const int j = n_++;
    estimate.value[kFitTau] = 5.0f;
    estimate.value[kFitTheta0] = 1.0f;
    estimate.value[kFitTheta1] = j % 10 == 3 ? cap_ : 20.0f + static_cast<float>(j);
    ssd = 0.01f;
    return true;
  }

 private:
  float cap_;
  int n_ = 0;
};

TEST(BootstrapThreads, RefitsAtTheRefineCapAreCountedAndTheirBoundsMarked) {
  const float cap = 1234.5f;
  for (bool capped : {true, false}) {
    CappedSteps steps(cap);
    bootstrap_settings s;
    s.replicates = 40;
    s.class_count_plus1 = 3;
    s.theta1_cap = capped ? cap : 0.0f;
    float x[kRunArraySize] = {}, y[kRunArraySize] = {}, z[kRunArraySize] = {};
    (void)z;
    testing::internal::CaptureStdout();
    const bootstrap_outcome o =
        run_bootstrap(steps, bootstrap_fit{{5.0f, 1.0f, 30.0f}}, s, x, y, 1, 20, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const refine_cap_report& c = o.report.theta1_cap;
    EXPECT_EQ(c.capped, capped);
    EXPECT_EQ(c.at_cap, capped ? 4 : 0);
    for (int l = 0; l < kIntervalLevels; ++l) {
      EXPECT_EQ(c.up_at_cap[l], capped) << l;
      EXPECT_FALSE(c.low_at_cap[l]) << l;
    }
  }
}

}  // namespace
