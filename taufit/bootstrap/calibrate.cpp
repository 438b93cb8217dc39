#include "taufit/bootstrap/calibrate.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <sstream>
#include <thread>

#include "common/console.h"
#include "numeric/deviates.h"
#include "taufit/bootstrap/bootstrap_steps.h"

// The calibration's parameters are a fit's first values (bootstrap_steps.h).
static_assert(int(kCalTau) == int(kFitTau) && int(kCalTheta0) == int(kFitTheta0) &&
                  int(kCalTheta1) == int(kFitTheta1),
              "calibrated parameters in the fit's order");
#include "taufit/simulator/containers.h"
#include "taufit/simulator/gamma_rates.h"
#include "taufit/simulator/simulate_replicate.h"
#include "common/thread_start.h"

namespace {

// Inner attempts of one replicate live in a block of this many generator
// streams, after the first 2^31 (those of the bootstrap's own attempts).
const std::uint64_t kInnerStreamBase = std::uint64_t(1) << 31;
// Also caps the attempts per replicate, so that the streams of replicate b never run into those of
// b + 1.
const std::uint64_t kInnerStreamBlock = 4096;

// What a calibrated bound read at position of the B ascending replicates
// sits at (limits.h): the floor (values up to lim.floor too), the search's
// reach, the refine cap (tau and theta1) or an end of the replicates'
// range, where the calibrated level asks for a quantile the replicates
// cannot give.
limit_kind side_limit(const bootstrap_settings& s, int k, float value, int position, int B) {
  if (value <= kCalibrationFloor) return limit_kind::floor;
  const parameter_reach& reach = s.reach[k];
  value_limits v;
  v.floor = kSearchFloor;
  v.reach = reach.reach;
  v.reach_from = reach.at_reach_from;
  if (k != kCalTheta0) v.cap = s.theta1_cap;
  return bound_limit(value, v, position, B);
}

}  // namespace

// With n = 100, q = 0.025 gives position 2, q = 0.975 gives 97, and q = 1 is held at 99. An empty
// list also returns 0, so callers must rule it out before indexing.
int quantile_position(double q, int n) {
  if (n <= 0) return 0;
  const double at = std::floor(q * n);
  if (!(at > 0.0)) return 0;
  return at >= n - 1 ? n - 1 : static_cast<int>(at);
}

calibration_outcome calibrate_from_rows(const std::vector<calibration_replicate>& rows,
                                        int observed_worse, const bootstrap_settings& s) {
  calibration_outcome out;
  out.ran = true;
  out.rows = rows;
  const int B = static_cast<int>(rows.size());
  out.replicates = B;
  std::vector<float> values[kCalParameters];
  std::vector<double> shares[kCalParameters];
  int prepivot_at_most = 0;
  for (const calibration_replicate& r : rows) {
    out.inner_accepted += r.inner;
    out.inner_attempts += r.inner_attempts;
    for (int k = 0; k < kCalParameters; ++k) values[k].push_back(r.value[k]);
    if (r.inner <= 0) continue;
    ++out.replicates_used;
    for (int k = 0; k < kCalParameters; ++k)
      shares[k].push_back((r.below[k] + 0.5 * r.equal[k]) / r.inner);
    // p_b = worse / inner <= P = observed_worse / B, in whole numbers.
    if (static_cast<long long>(r.worse) * B <= static_cast<long long>(observed_worse) * r.inner)
      ++prepivot_at_most;
  }
  const int U = out.replicates_used;
  if (B == 0 || U == 0) {
    out.ran = false;
    return out;
  }
  out.p_value = static_cast<double>(prepivot_at_most) / U;
  for (int k = 0; k < kCalParameters; ++k) {
    std::sort(values[k].begin(), values[k].end());
    std::sort(shares[k].begin(), shares[k].end());
  }
  for (int l = 0; l < kIntervalLevels; ++l) {
    calibrated_level level;
    level.alpha = kIntervalAlphas[l];
    // The decimal levels in double precision (the float ones are a hair off:
    // 1 - 0.05f / 2 times 40 is just below 39).
    const double alphas[kIntervalLevels] = {0.01, 0.05, 0.1};
    const double half = 0.5 * alphas[l];
    for (int k = 0; k < kCalParameters; ++k) {
      // Only ever widened: where the bootstrap world has its truth at a
      // boundary (theta0 fitted at the floor, say) every inner bound covers
      // it and the levels would shrink the interval to nothing, while the
      // real truth lies off that boundary.
      const double a_low = std::min(shares[k][quantile_position(half, U)], half);
      const double a_up = std::max(shares[k][quantile_position(1.0 - half, U)], 1.0 - half);
      calibrated_side& lo = level.lower[k];
      calibrated_side& up = level.upper[k];
      lo.level = a_low;
      up.level = a_up;
      const int low_at = quantile_position(a_low, B), up_at = quantile_position(a_up, B);
      lo.value = values[k][low_at];
      up.value = values[k][up_at];
      lo.limit = side_limit(s, k, lo.value, low_at, B);
      up.limit = side_limit(s, k, up.value, up_at, B);
      lo.bounded = lo.limit == limit_kind::none;
      up.bounded = up.limit == limit_kind::none;
    }
    out.levels.push_back(level);
  }
  return out;
}

void run_inner_bootstraps(bootstrap_steps& steps, std::vector<calibration_replicate>& rows,
                          const bootstrap_fit& data_fit, const bootstrap_settings& s,
                          const float* x0, const float* y0, int K) {
  const int inner = s.calibrate_inner;
  const std::uint64_t seed_value = s.seed_value;
  float fit[kCalParameters];
  for (int k = 0; k < kCalParameters; ++k) fit[k] = data_fit.value[k];
  const int workers_wanted = s.threads > 0 ? s.threads : 1;
  std::vector<std::unique_ptr<bootstrap_steps>> workers;
  for (int t = 0; t < workers_wanted; ++t) {
    std::unique_ptr<bootstrap_steps> w = steps.worker_copy();
    if (!w) break;
    workers.push_back(std::move(w));
  }
  if (workers.empty()) return;
  std::vector<GammaRates> rates(workers.size());
  const int max_attempts = std::min<int>(static_cast<int>(kInnerStreamBlock), 4 * inner + 20);
  const std::vector<float> xs(x0, x0 + kRunArraySize), ys(y0, y0 + kRunArraySize);
  std::atomic<size_t> next(0);
  auto work = [&](size_t w) {
    std::vector<float> x, y;
    for (size_t b = next++; b < rows.size(); b = next++) {
      calibration_replicate& row = rows[b];
      // The replicate's refit, as the fit (parameters beyond these at 0).
      bootstrap_fit start{std::vector<float>(data_fit.value.size(), 0.0f)};
      for (int k = 0; k < kCalParameters; ++k) start.value[k] = row.value[k];
      for (int j = 0; j < max_attempts && row.inner < inner; ++j) {
        ran3_stream stream;
        seed_replicate_stream(stream, seed_value,
                              kInnerStreamBase + kInnerStreamBlock * b + static_cast<unsigned>(j));
        stream_scope drawing(stream);
        std::ostringstream dropped;  // the inner fits' progress is not shown
        console_redirect quiet(dropped);
        x = xs;
        y = ys;
        ++row.inner_attempts;
        float segregating_sites = 0.0f;
        bool ok;
        {
          rates_scope scoped(rates[w], nullptr, 1, false);
          ok = workers[w]->simulate(start, x.data(), y.data(), K, segregating_sites);
        }
        bootstrap_fit refit = start;
        float ssd = 0.0f;
        if (ok) ok = workers[w]->refit(refit, ssd, x.data(), y.data(), K);
        workers[w]->take_dump_text();
        if (!ok) continue;
        ++row.inner;
        const float* const v = refit.value.data();
        for (int k = 0; k < kCalParameters; ++k) {
          // Values at the floor are all the same value (the searches stop
          // anywhere near 1e-7 there): compared as the floor itself.
          const float mine = std::max(v[k], kCalibrationFloor);
          const float fitted = std::max(fit[k], kCalibrationFloor);
          if (mine < fitted) ++row.below[k];
          else if (mine == fitted) ++row.equal[k];
        }
        if (ssd > row.ssd) ++row.worse;
      }
    }
  };
  std::vector<std::thread> pool;
  for (size_t w = 1; w < workers.size(); ++w)
    if (!thread_start::try_start(pool, work, w)) break;
  thread_start::record(static_cast<int>(workers.size()), static_cast<int>(pool.size()) + 1);
  work(0);
  for (auto& t : pool) t.join();
}

const char* calibrated_side_words(const calibrated_side& side, bool lower) {
  // A side the test inversion left open has no limit kind of its own.
  return side.limit == limit_kind::none ? "not bounded by the data"
                                        : bound_words(side.limit, lower);
}
