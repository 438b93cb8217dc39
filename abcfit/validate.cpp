// Validation on the table's own simulations: each pseudo-observed sample is
// analysed against the rest of the table, and its true model and
// parameters are compared with what the analysis states.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>

#include "abcfit/abcfit.h"
#include "common/cpu_count.h"

namespace abcfit {

namespace {

// Measures how well the inference recovers known truths. Rows picked evenly from each model are
// inferred in parallel into a results array indexed by sample, and a single thread then tallies
// that array after the join. The tallies are a confusion matrix, ten calibration bins and interval
// coverage per parameter, held as sums first and divided into shares afterwards. Only shares too
// far from their stated levels become failure messages, which this helper formats.
std::string format(const char* f, double a, double b, double c) {
  char buf[200];
  std::snprintf(buf, sizeof buf, f, a, b, c);
  return buf;
}

}  // namespace

Validation validate(const Table& t, const InferenceSettings& s, const std::vector<double>& scales,
                    std::size_t k, unsigned threads) {
  Validation v;
  const std::size_t M = t.settings.models.size();
  std::vector<std::vector<std::size_t>> rows_of(M);
  for (std::size_t r = 0; r < t.rows(); ++r) rows_of[t.model_of[r]].push_back(r);
  // K samples spread over the models, and within each evenly over its rows.
  std::vector<std::size_t> pods;
  for (std::size_t m = 0; m < M; ++m) {
    // The first k % M models take one extra sample: k = 10 over 3 models gives 4, 3 and 3.
    const std::size_t want = k / M + (m < k % M ? 1 : 0);
    const std::size_t have = rows_of[m].size();
    // Takes the middle of each of `want` equal slices: 4 of 10 rows gives positions 1, 3, 6 and 8.
    // A model with fewer rows than wanted stops at its row count, so v.samples can end below k.
    for (std::size_t i = 0; i < want && i < have; ++i)
      pods.push_back(rows_of[m][static_cast<std::size_t>((i + 0.5) * have / want)]);
  }
  v.samples = pods.size();
  std::vector<Inference> results(pods.size());
  if (threads == 0) threads = common::usable_cores();
  if (threads == 0) threads = 1;
  std::atomic<std::size_t> next{0};
  auto work = [&]() {
    // fetch_add hands each index to one worker, which writes only results[i], so no lock is
    // needed.
    for (std::size_t i; (i = next.fetch_add(1)) < pods.size();) {
      const std::size_t r = pods[i];
      std::vector<double> observed(t.stats_of(r), t.stats_of(r) + t.stats);
      results[i] = infer(t, observed, s, scales, static_cast<long>(r));
    }
  };
  std::vector<std::thread> pool;
  for (unsigned i = 1; i < threads; ++i) pool.emplace_back(work);
  // The calling thread works too, hence threads - 1 in the pool; the joins must finish before
  // results is read.
  work();
  for (std::thread& th : pool) th.join();

  v.confusion.assign(M, std::vector<std::size_t>(M, 0));
  v.calibration.assign(10, Validation::Bin{});
  std::vector<std::vector<Coverage>> coverage(M);
  for (std::size_t m = 0; m < M; ++m)
    for (const std::string& name : parameter_names(t, m)) coverage[m].push_back({t.settings.models[m], name, 0, 0, 0, 0});
  for (std::size_t i = 0; i < pods.size(); ++i) {
    const std::size_t r = pods[i], truth = t.model_of[r];
    const Inference& inf = results[i];
    ++v.confusion[truth][inf.chosen];
    // Each sample enters the bins once per model, not only for the chosen one, so the counts sum
    // to samples times M.
    for (std::size_t m = 0; m < M; ++m) {
      const double p = inf.models[m].probability;
      // p = 0.37 falls in bin 3; p = 1 would give 10, so it is held to the last bin.
      const std::size_t bin = std::min<std::size_t>(9, static_cast<std::size_t>(p * 10));
      v.calibration[bin].stated += p;
      v.calibration[bin].observed += m == truth ? 1 : 0;
      ++v.calibration[bin].count;
    }
    // Only the true model's posterior is checked, since the row's parameters belong to that model.
    const ModelPosterior& mp = inf.models[truth];
    for (std::size_t p = 0; p < mp.parameters.size(); ++p) {
      const double x = t.parameters_of(r)[parameter_column(t, truth, p)];
      const ParameterPosterior& pp = mp.parameters[p];
      Coverage& c = coverage[truth][p];
      ++c.samples;
      c.cover50 += pp.low50 <= x && x <= pp.high50;
      c.cover90 += pp.low90 <= x && x <= pp.high90;
      c.cover95 += pp.low95 <= x && x <= pp.high95;
    }
  }
  for (auto& b : v.calibration)
    if (b.count) {
      b.stated /= b.count;
      b.observed /= b.count;
    }
  // A failure: a coverage more than three standard errors (of the nominal
  // level) away from it, or a calibration bin of 20 samples or more whose
  // share is more than 0.1 plus two standard errors from its stated value.
  for (auto& per_model : coverage)
    for (Coverage& c : per_model) {
      // A parameter without samples is still reported, with zero coverage, but cannot fail.
      if (c.samples) {
        c.cover50 /= c.samples;
        c.cover90 /= c.samples;
        c.cover95 /= c.samples;
        const struct {
          double nominal, got;
        } levels[] = {{0.5, c.cover50}, {0.9, c.cover90}, {0.95, c.cover95}};
        for (const auto& l : levels) {
          // With 100 samples at level 0.9 the error is 0.03, so coverage outside 0.81 to 0.99
          // fails.
          const double se = std::sqrt(l.nominal * (1 - l.nominal) / c.samples);
          if (std::fabs(l.got - l.nominal) > 3 * se)
            v.failures.push_back(c.model + " " + c.parameter + ": " +
                                 format("the %.0f%% intervals cover %.3f (SE %.3f)", 100 * l.nominal, l.got, se));
        }
      }
      v.coverage.push_back(c);
    }
  for (std::size_t b = 0; b < 10; ++b) {
    const Validation::Bin& bin = v.calibration[b];
    if (bin.count < 20) continue;
    // The variance floor of 0.01 keeps the error from vanishing when the stated value is near 0 or
    // 1: 25 entries there give 0.02, a tolerance of 0.14.
    const double se = std::sqrt(std::max(bin.stated * (1 - bin.stated), 0.01) / bin.count);
    if (std::fabs(bin.observed - bin.stated) > 0.1 + 2 * se)
      v.failures.push_back(format("model probabilities stated near %.2f are right %.2f of the time (SE %.2f)",
                                  bin.stated, bin.observed, se));
  }
  return v;
}

}  // namespace abcfit
