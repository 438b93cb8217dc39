#include "taufit/bootstrap/inversion.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <sstream>
#include <thread>

#include "common/console.h"
#include "numeric/deviates.h"
#include "taufit/bootstrap/bootstrap_steps.h"
#include "taufit/simulator/containers.h"
#include "taufit/simulator/gamma_rates.h"
#include "taufit/simulator/simulate_replicate.h"
#include "common/thread_start.h"

namespace {

// Steps outward from the fit, in ln units: a lower value fit e^-h, an upper
// one fit + b (e^h - 1) with b = max(fit, m / 20), m the observed mean number
// of differences (so that an estimate at the floor still gets upper values
// on the data's scale).  Close steps first, where the bounds of a
// well-determined parameter lie; the last ones reach the floor from values
// in the thousands and the cap from the fit.
const double kInversionLadder[] = {0.1, 0.2, 0.35, 0.5, 0.7, 1.0,  1.4,
                                   2.0, 2.8, 4.0,  5.6, 8.0, 11.0, 15.0};
const int kLadderSteps = sizeof(kInversionLadder) / sizeof(kInversionLadder[0]);

// Tails (alpha / 2) whose crossing is narrowed by bisection, and how often.
struct bisection {
  double tail;
  int times;
};
const bisection kBisections[] = {{0.025, 2}, {0.05, 1}, {0.005, 1}};

const std::uint64_t kStreamBase = std::uint64_t(1) << 40;
const std::uint64_t kStreamBlock = std::uint64_t(1) << 15;
// Data sets are simulated in batches of this many (spread over the
// threads); the sequential stop is checked between batches, so the tests do
// not depend on the threads.
const int kBatch = 10;

float& component(bootstrap_fit& f, int k) { return f.value[k]; }

// A fit of `size` values holding v's (the others at 0).
bootstrap_fit fit_of(const float v[kCalParameters], size_t size) {
  bootstrap_fit f{std::vector<float>(size, 0.0f)};
  for (int k = 0; k < kCalParameters; ++k) f.value[k] = v[k];
  return f;
}

// One simulated data set of the test of "k = v" (held: v and nu(v)),
// simulated from the given arrays and refitted as the bootstrap refits;
// estimate = its refitted value of k.  False when the data set could not be
// simulated or fitted.
bool simulated_estimate(bootstrap_steps& w, GammaRates& rates, const bootstrap_fit& held, int k,
                        const std::vector<float>& xs, const std::vector<float>& ys, int K,
                        double& estimate) {
  std::vector<float> x = xs, y = ys;
  float segregating_sites = 0.0f;
  bool ok;
  {
    rates_scope scoped(rates, nullptr, 1, false);
    ok = w.simulate(held, x.data(), y.data(), K, segregating_sites);
  }
  bootstrap_fit refit = held;
  float ssd = 0.0f;
  if (ok) ok = w.refit(refit, ssd, x.data(), y.data(), K);
  w.take_dump_text();
  if (!ok) return false;
  estimate = component(refit, k);
  return true;
}

}  // namespace

inversion_outcome run_test_inversion(bootstrap_steps& steps, const bootstrap_fit& given_fit,
                                     const bootstrap_settings& settings, const float* x0,
                                     const float* y0, int K) {
  // The settings as the tests read them: the fit per parameter, one floor,
  // and the refine cap as the end of every upper side.
  struct {
    float fit[kCalParameters];
    int simulations;
    int threads;
    std::uint64_t seed_value;
    float floor;
    float cap[kCalParameters];
  } const s = {{given_fit.value[kCalTau], given_fit.value[kCalTheta0], given_fit.value[kCalTheta1]},
               settings.inversion_simulations,
               settings.threads,
               settings.seed_value,
               kCalibrationFloor,
               {settings.theta1_cap, settings.theta1_cap, settings.theta1_cap}};
  inversion_outcome out;
  out.simulations = s.simulations;
  const int workers_wanted = s.threads > 0 ? s.threads : 1;
  std::vector<std::unique_ptr<bootstrap_steps>> workers;
  for (int t = 0; t < workers_wanted; ++t) {
    std::unique_ptr<bootstrap_steps> w = steps.worker_copy();
    if (!w) break;
    workers.push_back(std::move(w));
  }
  if (workers.empty()) return out;
  std::vector<GammaRates> rates(workers.size());
  const std::vector<float> xs(x0, x0 + kRunArraySize), ys(y0, y0 + kRunArraySize);

  double total = 0.0, sum = 0.0;
  for (int i = 1; i <= K - 1; ++i) {
    total += ys[i];
    sum += static_cast<double>(xs[i]) * ys[i];
  }
  const double mean = total > 0.0 ? sum / total : 1.0;
  const bootstrap_fit data_fit = fit_of(s.fit, given_fit.value.size());  // tau, theta0, theta1 only
  std::atomic<long> fits(0);

  // The test of "k = v" on one side; false when the held fit or every
  // simulation failed.  `test` numbers the block of generator streams.
  auto test_value = [&](int k, int side, double v, int test, bootstrap_fit& previous,
                        inversion_point& point) {
    const double fit = s.fit[k];
    point.value = v;
    // The data's fit with k held at v, from the nearest value's and the
    // fit's own point.
    bootstrap_fit held = previous;
    component(held, k) = static_cast<float>(v);
    float held_ssd = 0.0f;
    {
      std::ostringstream dropped;
      console_redirect quiet(dropped);
      const std::vector<bootstrap_fit> starts = {data_fit};
      if (!workers[0]->refit_fixed(held, k, held_ssd, xs.data(), ys.data(), K, starts))
        return false;
      ++fits;
    }
    component(held, k) = static_cast<float>(v);
    previous = held;
    for (int n = 0; n < kCalParameters; ++n) point.nuisance[n] = held.value[n];
    point.ssd = held_ssd;
    // Values at the floor are one value (the searches stop anywhere near
    // 1e-7 there).
    const double observed = std::max(fit, static_cast<double>(s.floor));
    const std::uint64_t block =
        kStreamBase + (static_cast<std::uint64_t>(6 * test + 2 * k + side) * kStreamBlock);
    int exceed = 0, done = 0, next_index = 0;
    const int max_index = 2 * s.simulations + 20;
    while (done < s.simulations && exceed < kInversionExceedances && next_index < max_index) {
      const int want = std::min(std::min(kBatch, s.simulations - done), max_index - next_index);
      std::vector<signed char> ok(static_cast<size_t>(want), 0);
      std::vector<double> estimate(static_cast<size_t>(want), 0.0);
      std::atomic<int> next(0);
      auto work = [&](size_t w) {
        for (int i = next++; i < want; i = next++) {
          ran3_stream stream;
          seed_replicate_stream(stream, s.seed_value,
                                block + static_cast<std::uint64_t>(next_index + i));
          stream_scope drawing(stream);
          std::ostringstream dropped;
          console_redirect quiet(dropped);
          ok[i] = simulated_estimate(*workers[w], rates[w], held, k, xs, ys, K, estimate[i]);
          ++fits;
        }
      };
      std::vector<std::thread> pool;
      const size_t wanted = std::min(workers.size(), static_cast<size_t>(std::max(want, 1)));
      for (size_t w = 1; w < wanted; ++w)
        if (!thread_start::try_start(pool, work, w)) break;
      thread_start::record(static_cast<int>(wanted), static_cast<int>(pool.size()) + 1);
      work(0);
      for (auto& t : pool) t.join();
      for (int i = 0; i < want; ++i) {
        if (!ok[i]) continue;
        ++done;
        // As far out as the data's estimate, or farther: the side's tail
        // (ties count in it).
        const double e = std::max(estimate[i], static_cast<double>(s.floor));
        if (side == 0 ? e >= observed : e <= observed) ++exceed;
      }
      next_index += want;
    }
    point.simulations = done;
    if (done == 0) return false;
    point.p = exceed >= kInversionExceedances ? static_cast<double>(exceed) / done
                                              : (exceed + 1.0) / (done + 1.0);
    return true;
  };

  for (int k = 0; k < kCalParameters; ++k) {
    for (int side = 0; side < 2; ++side) {
      inversion_side& result = out.sides[k][side];
      const double fit = s.fit[k];
      const double base = std::max(fit, mean / 20.0);
      bootstrap_fit previous = data_fit;  // the held fit at the last value
      if (side == 0 && fit <= s.floor) {
        result.at_limit = true;
        continue;
      }
      bool rejected = false;
      for (int j = 0; j < kLadderSteps; ++j) {
        const double h = kInversionLadder[j];
        const double v = side == 0 ? fit * std::exp(-h) : fit + base * std::expm1(h);
        if ((side == 0 && v <= s.floor) || (side == 1 && s.cap[k] > 0.0f && v > s.cap[k])) {
          result.at_limit = true;
          break;
        }
        inversion_point point;
        if (!test_value(k, side, v, j, previous, point)) break;
        result.points.push_back(point);
        if (point.p <= kInversionStop) {
          rejected = true;
          break;
        }
        if (j == kLadderSteps - 1) result.at_limit = true;
      }
      if (!rejected) continue;
      // Bisection (in ln v) of the bracket of each level's crossing: twice
      // for the 95% interval's, once for the others', so that reading the
      // bound between two values tested errs by well under the Monte-Carlo
      // error of p.
      int test = kLadderSteps;
      for (const auto& level : kBisections) {
        for (int b = 0; b < level.times; ++b) {
          const std::vector<inversion_point>& pts = result.points;
          size_t first = pts.size();
          for (size_t i = 0; i < pts.size(); ++i)
            if (pts[i].p <= level.tail) {
              first = i;
              break;
            }
          if (first == pts.size()) break;
          const double outer = pts[first].value;
          const double inner = first == 0 ? fit : pts[first - 1].value;
          if (!(inner > 0.0) || !(outer > 0.0)) break;
          const double v = std::sqrt(inner * outer);
          bootstrap_fit from = data_fit;
          if (first > 0) {
            for (int n = 0; n < kCalParameters; ++n) from.value[n] = pts[first - 1].nuisance[n];
          }
          inversion_point point;
          if (!test_value(k, side, v, test++, from, point)) break;
          result.points.insert(result.points.begin() + static_cast<long>(first), point);
        }
      }
    }
  }
  out.fits = fits;
  out.ran = true;
  return out;
}

std::vector<calibrated_level> inversion_levels(const inversion_outcome& o,
                                               const float fit[kCalParameters]) {
  std::vector<calibrated_level> levels;
  // Each side at alpha / 2: equal tails.
  const double alphas[kIntervalLevels] = {0.005, 0.025, 0.05};
  for (int l = 0; l < kIntervalLevels; ++l) {
    calibrated_level level;
    level.alpha = kIntervalAlphas[l];
    for (int k = 0; k < kCalParameters; ++k) {
      for (int side = 0; side < 2; ++side) {
        const inversion_side& sd = o.sides[k][side];
        calibrated_side& c = side == 0 ? level.lower[k] : level.upper[k];
        c.tested = static_cast<int>(sd.points.size());
        c.level = alphas[l];
        // Walk outward from the fit (p about 1/2 there).
        double prev_v = fit[k], prev_p = 0.5;
        c.bounded = false;
        c.value = fit[k];
        bool found = false;
        for (const inversion_point& pt : sd.points) {
          if (pt.p <= alphas[l]) {
            // Linear in (ln v, p) between the value kept and the one
            // rejected.
            const double share = (prev_p - alphas[l]) / (prev_p - pt.p);
            const double a = std::log(std::max(prev_v, 1e-30)), b = std::log(pt.value);
            c.value = static_cast<float>(std::exp(a + share * (b - a)));
            c.bounded = true;
            found = true;
            break;
          }
          prev_v = pt.value;
          prev_p = pt.p;
        }
        if (!found) c.value = static_cast<float>(prev_v);
      }
    }
    levels.push_back(level);
  }
  return levels;
}
