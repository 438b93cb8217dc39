#include "taufit/bootstrap/bootstrap.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cfloat>
#include <cstdint>
#include <memory>
#include <new>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "common/console.h"
#include "common/thread_start.h"
#include "numeric/deviates.h"
#include "taufit/bootstrap/histogram.h"
#include "taufit/bootstrap/raggedness.h"
#include "taufit/simulator/containers.h"
#include "taufit/simulator/gamma_rates.h"
#include "taufit/simulator/simulate_replicate.h"

namespace {

// Consecutive attempts without an accepted replicate after which the
// bootstrap gives up (a refit that never converges would otherwise loop
// for ever).
const int kMaxRejectedInARow = 1000;

const char* const kOutOfMemory =
    "ann_missmatch::make_bootstrap: Unable to allocate enough memory...\nexiting\n";

// Takes the text of the gamma check file of rates just built
// (numeric/gamma_weights.h), if any: it is written once.
std::string take_weights_text(GammaRates& rates) {
  std::string text;
  text.swap(rates.weights_text);
  return text;
}

// The value at a percentile position.  Only the theta/theta0 list can hold
// fewer values than the replicates (a refitted theta0 that is not positive
// adds nothing to it); its bounds are then read at the same levels of the
// values it does hold.
float bound_value(s_float_vect& list, float alpha, int B, bool low_bound) {
  int low, up;
  // The smaller number keeps the positions within the values held: a list of 18 values with B = 20
  // is read at the positions for 18, and an empty list gives 0.
  int n = list.count < B ? list.count : B;
  if (n <= 0) return 0.0f;
  percentile_positions(alpha, n, low, up);
  return list[low_bound ? low : up];
}

// Owns the lists of one bootstrap, freed whatever way the call ends; held
// is false when they could not all be made.
struct BootstrapLists {
  s_float_vect* stats[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  MY_TArrayAsVector<s_float_vect*>* classes = nullptr;
  bool held = false;

  BootstrapLists(int B, int length) {
    for (auto& s : stats) {
      s = new (std::nothrow) s_float_vect(B, 0);
      if (!s || !s->data) return;
    }
    classes = new (std::nothrow) MY_TArrayAsVector<s_float_vect*>(length, 0);
    if (!classes || !classes->data) return;
    for (int i = 0; i < length; ++i) {
      s_float_vect* list = new (std::nothrow) s_float_vect(B, 0);
      if (!list || !list->data) {
        delete list;
        return;
      }
      classes->add(list);
    }
    held = true;
  }
  ~BootstrapLists() {
    for (auto* s : stats) delete s;
    if (classes) {
      for (int i = 0; i < classes->count; ++i) delete classes->data[i];
      delete classes;
    }
  }
  s_float_vect& cls(int i) { return *classes->data[i]; }
};

// The first test matters when the reach is unknown: with both fields 0, every non-negative value
// would otherwise pass the second one.
bool at_reach(const parameter_reach& p, float value) {
  return p.reach > 0.0f && value >= p.at_reach_from;
}

// Which percentile bounds of list are values of replicates at the reach.
void mark_bounds(parameter_reach& p, s_float_vect& list, int B) {
  for (int l = 0; l < kIntervalLevels; ++l) {
    p.low_set_by_search[l] = at_reach(p, bound_value(list, kIntervalAlphas[l], B, true));
    p.up_set_by_search[l] = at_reach(p, bound_value(list, kIntervalAlphas[l], B, false));
  }
}

// What each percentile bound of tau, theta0 and theta1 sits at: the floor
// of the searches, the refine cap (the optimiser's box holds all three
// below it), the search's reach or an end of the replicates' range.
void mark_limits(bootstrap_report& report, float refine_cap, std::array<s_float_vect*, 3> lists,
                 int B) {
  const parameter_reach* const reach = report.reach;
  for (int k = 0; k < 3; ++k) {
    value_limits& lim = report.limits[k];
    lim.floor = kSearchFloor;
    lim.cap = refine_cap;
    lim.reach = reach[k].reach;
    lim.reach_from = reach[k].at_reach_from;
    const int n = lists[k]->count < B ? lists[k]->count : B;
    for (int l = 0; l < kIntervalLevels; ++l) {
      if (n <= 0) continue;
      int low, up;
      percentile_positions(kIntervalAlphas[l], n, low, up);
      report.low_limit[l][k] = bound_limit((*lists[k])[low], lim, low, n);
      report.up_limit[l][k] = bound_limit((*lists[k])[up], lim, up, n);
    }
  }
}

// The row "M" of a block of intervals: the estimate and the percentile
// bounds of the refitted values (sorted here) at alpha.
interval_row M_row(float estimate, std::vector<float>& values, float alpha) {
  std::sort(values.begin(), values.end());
  interval_row r{estimate, 0.0f, 0.0f};
  const int n = static_cast<int>(values.size());
  if (n > 0) {
    int low, up;
    percentile_positions(alpha, n, low, up);
    r.lower = values[low];
    r.upper = values[up];
  }
  return r;
}

// Attempts held at once by a bootstrap on several threads.
const int kMaxBatch = 512;

// What the bootstrap loop needs from one attempt made on a worker thread.
struct attempt_result {
  bool ok = false;
  bool converged = false;
  bool wrote_arrays = false;  // x and y hold the simulated data set
  bootstrap_fit refit;
  float ssd = 0.0f;
  float segregating_sites = 0.0f;
  std::vector<float> x, y;
  std::string console;        // the attempt's console text
  std::string rates_log;      // its rates log lines
  int rates_lines = 0;
  std::string dump_text;      // take_dump_text after the attempt
  std::string weights_text;   // the gamma check file, when its rates made it
};

// Attempts first .. first + count - 1, made by the worker copies of the
// steps, each worker on its own thread with its own rates.
class threaded_attempts {
 public:
  // Copies kRunArraySize elements of x and y, so both arrays must be that long. The copies are
  // needed because run_bootstrap overwrites its own x and y with the results of one batch before
  // it starts the next.
  threaded_attempts(std::vector<std::unique_ptr<bootstrap_steps>>& workers,
                    const bootstrap_fit& fit, std::uint64_t seed_value, const float* x,
                    const float* y, int K)
      : workers_(workers),
        fit_(fit),
        seed_value_(seed_value),
        K_(K),
        rates_(workers.size()),
        x0_(x, x + kRunArraySize),
        y0_(y, y + kRunArraySize) {}

  void run(long first, int count) {
    results_.assign(static_cast<size_t>(count), attempt_result());
    std::atomic<int> next(0);
    auto work = [&](size_t w) {
      for (int b = next++; b < count; b = next++) attempt(w, first + b, results_[b]);
    };
    std::vector<std::thread> threads;
    for (size_t w = 1; w < workers_.size(); ++w)
      if (!thread_start::try_start(threads, work, w)) break;
    thread_start::record(static_cast<int>(workers_.size()), static_cast<int>(threads.size()) + 1);
    work(0);
    for (auto& t : threads) t.join();
  }

  attempt_result& result(int b) { return results_[b]; }

 private:
  void attempt(size_t w, long number, attempt_result& a) {
    ran3_stream stream;
    seed_replicate_stream(stream, seed_value_, static_cast<std::uint64_t>(number));
    stream_scope drawing(stream);
    std::ostringstream console_text, rates_text;
    console_redirect printing(console_text);
    a.x = x0_;
    a.y = y0_;
    {
      rates_scope rates(rates_[w], &rates_text, static_cast<int>(number + 1), number == 0);
      a.ok = workers_[w]->simulate(fit_, a.x.data(), a.y.data(), K_, a.segregating_sites);
      a.weights_text = take_weights_text(rates_[w]);
      a.rates_lines = rates.lines_made();
    }
    a.wrote_arrays = a.ok;
    a.refit = fit_;
    if (a.ok) a.converged = workers_[w]->refit(a.refit, a.ssd, a.x.data(), a.y.data(), K_);
    a.dump_text = workers_[w]->take_dump_text();
    a.console = console_text.str();
    a.rates_log = rates_text.str();
  }

  std::vector<std::unique_ptr<bootstrap_steps>>& workers_;
  const bootstrap_fit fit_;
  const std::uint64_t seed_value_;
  const int K_;
  std::vector<GammaRates> rates_;  // one set of site rates per worker
  const std::vector<float> x0_, y0_;
  std::vector<attempt_result> results_;
};

}  // namespace

bootstrap_outcome run_bootstrap(bootstrap_steps& steps, const bootstrap_fit& fit,
                                const bootstrap_settings& s, float* x, float* y, int K, int length,
                                bootstrap_progress* progress) {
  bootstrap_progress silent;
  bootstrap_progress& said = progress ? *progress : silent;
  bootstrap_outcome outcome;
  outcome.with_M = s.with_M;
  outcome.replicate_values.resize(3);  // tau, theta0, theta1
  const int requested = s.replicates;
  bootstrap_report& report = outcome.report;
  report.ran = true;
  report.requested = requested;
  for (int k = 0; k < 3; ++k) report.reach[k] = s.reach[k];
  // Classes a simulated replicate fills; the observed distribution is 0
  // beyond its own classes, which end before these.
  const int ragged_classes = length - 1 < K + 9 ? length - 1 : K + 9;
  raggedness_test& ragged = report.raggedness;
  ragged.observed = raggedness_index(y, ragged_classes);
  float& p_value = outcome.p_value;
  std::vector<float> observed(static_cast<size_t>(length) + 10, 0.0f);
  std::vector<float> sim_sum(static_cast<size_t>(length) + 10, 0.0f);
  for (int i = 1; i < length; ++i) observed[i] = y[i];
  // --calibrate: the arrays as given (each inner simulation starts from
  // them) and the accepted replicates in order.
  std::vector<float> x_given, y_given;
  std::vector<calibration_replicate> calibration_rows;
  int observed_worse = 0;
  const bool calibrating = s.calibration != calibration_method::none;
  if (calibrating) {
    x_given.assign(x, x + kRunArraySize);
    y_given.assign(y, y + kRunArraySize);
  }

  BootstrapLists lists(requested, length);
  if (!lists.held) {
    outcome.error = status::failure(status_kind::out_of_memory, kOutOfMemory);
    return outcome;
  }
  // The refitted values, one sorted list per fit value (kFitTau,
  // kFitTheta0, kFitTheta1).
  s_float_vect* const value_list[3] = {lists.stats[0], lists.stats[1], lists.stats[2]};
  s_float_vect& theta1_list = *value_list[kFitTheta1];
  s_float_vect& ratio_list = *lists.stats[3];
  s_float_vect& mean_list = *lists.stats[4];
  s_float_vect& segsites_list = *lists.stats[5];
  std::vector<float> M_values;  // with_M: refitted M, sorted before use

  const float observed_mean = mean_pairwise_differences(x, y, length);
  const float fit_theta1 = fit.value[kFitTheta1];
  const float fit_theta0 = fit.value[kFitTheta0];

  float s_sum = 0.0f;
  int accepted = 0;
  int rejected_in_a_row = 0;
  refine_cap_report& cap = report.theta1_cap;
  cap.capped = s.theta1_cap > 0.0f;
  cap.theta1_cap = s.theta1_cap;
  report.threads = s.threads;
  report.refits_refined = s.refits_refined;
  // One attempt's outcome, taken in attempt order.  False when the
  // bootstrap gives up.
  auto take = [&](bool ok, bool converged, const bootstrap_fit& refit, float ssd,
                  float segregating_sites) {
    // The theta ratio and the refine cap are the expansion's own.
    const float theta1 = refit.value[kFitTheta1], theta0 = refit.value[kFitTheta0];
    ++report.attempts;
    if (!ok)
      ++report.simulations_failed;
    else if (!converged)
      ++report.refits_not_converged;
    if (ok && converged) {
      if (raggedness_index(y, ragged_classes) >= ragged.observed) ++ragged.at_least_observed;
      for (int k = 0; k < 3; ++k)
        if (at_reach(report.reach[k], refit.value[k])) ++report.reach[k].at_reach;
      if (at_refine_cap(theta1, cap.theta1_cap)) ++cap.at_cap;
      if (ssd > s.observed_ssd) p_value += 1.0f;
      if (calibrating) {
        calibration_replicate row;
        for (int k = 0; k < kCalParameters; ++k) row.value[k] = refit.value[k];
        row.ssd = ssd;
        calibration_rows.push_back(row);
        if (ssd > s.observed_ssd) ++observed_worse;
      }
      for (int k = 0; k < 3; ++k) value_list[k]->add(refit.value[k]);
      for (int k = 0; k < 3; ++k) outcome.replicate_values[k].push_back(refit.value[k]);
      if (s.with_M) M_values.push_back(refit.value[kFitM]);
      s_sum += segregating_sites;
      segsites_list.add(segregating_sites);
      if (theta0 > 0.0f) ratio_list.add(theta1 / theta0);
      mean_list.add(mean_pairwise_differences(x, y, length));
      for (int i = 0; i < length; ++i)
        if (!(y[i] > 1.0f)) lists.cls(i).add(y[i]);
      ++accepted;
      for (int i = 1; i < length; ++i)
        if (!(y[i] > 1.0f)) sim_sum[i] += y[i];
      rejected_in_a_row = 0;
    } else if (++rejected_in_a_row >= kMaxRejectedInARow) {
      said.gave_up(kMaxRejectedInARow, accepted);
      report.gave_up = true;
      return false;
    }
    return true;
  };

  if (s.threads > 0 && requested > 0) {
    std::vector<std::unique_ptr<bootstrap_steps>> workers;
    for (int t = 0; t < s.threads; ++t) {
      std::unique_ptr<bootstrap_steps> w = steps.worker_copy();
      if (!w) break;
      workers.push_back(std::move(w));
    }
    if (!workers.empty()) {
      threaded_attempts attempts(workers, fit, s.seed_value, x, y, K);
      long next = 0;
      bool going = true;
      while (going && accepted < requested) {
        // Enough attempts for the replicates still wanted (a few more when
        // refits fail), in batches that bound the memory held.
        const int wanted = requested - accepted;
        const int batch = std::min(kMaxBatch, std::max(wanted + wanted / 16 + 1,
                                                       static_cast<int>(workers.size())));
        attempts.run(next, batch);
        for (int b = 0; b < batch; ++b) {
          attempt_result& a = attempts.result(b);
          if (!a.weights_text.empty()) said.gamma_weights_made(a.weights_text);
        }
        for (int b = 0; b < batch && going && accepted < requested; ++b) {
          attempt_result& a = attempts.result(b);
          said.attempt_begins(accepted, a.console);
          if (a.wrote_arrays) {
            std::copy(a.x.begin(), a.x.end(), x);
            std::copy(a.y.begin(), a.y.end(), y);
          }
          append_rates_log(a.rates_log, a.rates_lines);
          steps.dump_from_worker(a.dump_text);
          going = take(a.ok, a.converged, a.refit, a.ssd, a.segregating_sites);
          if (going) said.attempt_taken();
        }
        next += batch;
      }
    } else {
      report.threads = 0;
    }
  }
  if (report.threads == 0 || s.threads == 0) {
    while (accepted < requested) {
      said.attempt_begins(accepted, std::string());
      float segregating_sites = 0.0f;
      bool ok = steps.simulate(fit, x, y, K, segregating_sites);
      const std::string weights = take_weights_text(current_gamma_rates());
      if (!weights.empty()) said.gamma_weights_made(weights);
      bool converged = false;
      bootstrap_fit refit = fit;
      float ssd = 0.0f;
      if (ok) converged = steps.refit(refit, ssd, x, y, K);
      if (!take(ok, converged, refit, ssd, segregating_sites)) break;
      said.attempt_taken();
    }
  }

  const int B = theta1_list.count;
  outcome.replicates = B;
  report.accepted = B;
  ragged.replicates = B;
  ragged.tested = B > 0;
  if (B > 0) ragged.p_value = static_cast<double>(ragged.at_least_observed) / B;
  if (B == 0) {
    // Nothing to summarise: no interval, no P-value.
    said.replicates_done(outcome);
    return outcome;
  }
  p_value = p_value / B;
  const float mean_s = s_sum / B;
  for (int k = 0; k < 3; ++k) mark_bounds(report.reach[k], *value_list[k], B);
  for (int l = 0; l < kIntervalLevels; ++l) {
    cap.low_at_cap[l] =
        at_refine_cap(bound_value(theta1_list, kIntervalAlphas[l], B, true), cap.theta1_cap);
    cap.up_at_cap[l] =
        at_refine_cap(bound_value(theta1_list, kIntervalAlphas[l], B, false), cap.theta1_cap);
  }
  mark_limits(report, s.theta1_cap, {value_list[0], value_list[1], value_list[2]}, B);
  if (s.with_M) {
    std::vector<float> sorted = M_values;
    std::sort(sorted.begin(), sorted.end());
    value_limits lim;
    lim.floor = kSearchFloor;
    lim.cap = s.theta1_cap;
    const int n = static_cast<int>(sorted.size());
    report.M_assessed = true;
    for (int l = 0; l < kIntervalLevels && n > 0; ++l) {
      int low, up;
      percentile_positions(kIntervalAlphas[l], n, low, up);
      report.M_low_limit[l] = bound_limit(sorted[low], lim, low, n);
      report.M_up_limit[l] = bound_limit(sorted[up], lim, up, n);
    }
  }

  for (int i = 0; i < length; ++i) {
    int n = lists.cls(i).count;
    if (n >= 1) sim_sum[i] = sim_sum[i] / n;
  }

  outcome.observed.assign(observed.begin() + 1, observed.begin() + 1 + K);
  outcome.simulated_mean.assign(sim_sum.begin() + 1, sim_sum.begin() + 1 + K);

  const float alphas[3] = {0.01f, 0.05f, 0.1f};
  const float ratio_estimate = fit_theta0 > 0.0f ? fit_theta1 / fit_theta0 : FLT_MAX;
  for (float alpha : alphas) {
    interval_block block;
    block.alpha = alpha;
    auto row = [&](float estimate, s_float_vect& list) {
      return interval_row{estimate, bound_value(list, alpha, B, true),
                          bound_value(list, alpha, B, false)};
    };
    for (int k = 0; k < 3; ++k) block.parameters.push_back(row(fit.value[k], *value_list[k]));
    if (s.with_M) block.parameters.push_back(M_row(fit.value[kFitM], M_values, alpha));
    block.theta_ratio = row(ratio_estimate, ratio_list);
    block.mean_differences = row(observed_mean, mean_list);
    block.polymorphic_sites = row(mean_s, segsites_list);
    for (int i = 1; i <= s.class_count_plus1 - 1 && i < length; ++i)
      block.classes.push_back(row(observed[i], lists.cls(i)));
    outcome.intervals.push_back(std::move(block));
  }

  {
    THisto histo(segsites_list);
    histo.set_relative();
    histo.make_histo(THisto::kIntegerClasses);
    outcome.polymorphic_sites = histo.rows();
  }
  said.replicates_done(outcome);

  if (calibrating) {
    said.calibration_begins(s.calibrate_inner, B);
    // The worker threads the bootstrap could start.
    bootstrap_settings used = s;
    used.threads = s.threads > 0 ? report.threads : 0;
    run_inner_bootstraps(steps, calibration_rows, fit, used, x_given.data(), y_given.data(), K);
    outcome.calibration = calibrate_from_rows(calibration_rows, observed_worse, used);
    outcome.calibration.inner_requested = s.calibrate_inner;
    said.inner_bootstraps_done(outcome.calibration);
    if (s.calibration == calibration_method::test_inversion && outcome.calibration.ran) {
      said.inversion_begins(s.inversion_simulations);
      float fitted[kCalParameters];
      for (int k = 0; k < kCalParameters; ++k) fitted[k] = fit.value[k];
      const inversion_outcome inv =
          run_test_inversion(steps, fit, used, x_given.data(), y_given.data(), K);
      if (inv.ran) {
        outcome.calibration.double_levels = outcome.calibration.levels;
        outcome.calibration.levels = inversion_levels(inv, fitted);
        outcome.calibration.inversion = true;
        outcome.calibration.inversion_simulations = s.inversion_simulations;
        outcome.calibration.inversion_fits = inv.fits;
        outcome.inversion = inv;
      }
    }
    said.calibration_done(outcome.calibration);
  }
  return outcome;
}
