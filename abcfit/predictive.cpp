// The posterior predictive band of the chosen model's mismatch distribution.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "abcfit/abcfit.h"
#include "common/cpu_count.h"

namespace abcfit {

namespace {

// Quantile q of sorted values, linear between order statistics.
double quantile(const std::vector<double>& v, double q) {
  if (v.empty()) return NAN;
  // With five values and q = 0.975, x = 3.9, so the result lies nine tenths of the way from v[3]
  // to v[4].
  const double x = q * (v.size() - 1);
  const std::size_t i = static_cast<std::size_t>(x);
  if (i + 1 >= v.size()) return v.back();
  return v[i] + (x - i) * (v[i + 1] - v[i]);
}

}  // namespace

// Simulates count samples, each under parameters picked from the chosen model's posterior draws by
// weight, then takes quantiles class by class. With no model, draws or positive weight the result
// stays as constructed.
Predictive predictive_band(const Shape& shape, const Table& t, const Inference& inference,
                           std::size_t count, std::uint64_t seed, unsigned threads) {
  Predictive out;
  if (inference.models.empty() || count == 0) return out;
  const std::size_t m = inference.chosen;
  const ModelPosterior& mp = inference.models[m];
  const Model* model = find_model(mp.name);
  if (!model || mp.draws.empty() || mp.weights.empty()) return out;
  const std::size_t draws = mp.weights.size();
  std::vector<double> cumulative(draws);
  double total = 0;
  // Running sums for the weighted pick: weights 1, 0, 3 give 1, 1, 4, and x = 1 lands on index 2,
  // so a zero weight is passed over.
  for (std::size_t i = 0; i < draws; ++i) cumulative[i] = total += mp.weights[i];
  // The negated test also stops on a NaN total.
  if (!(total > 0)) return out;
  const bool drawn = t.settings.rates.alpha_drawn();
  const neutrality::EwensTable ewens(shape.n);
  std::vector<std::vector<std::uint64_t>> distributions(count);
  std::vector<std::uint64_t> pairs(count, 0);
  if (threads == 0) threads = common::usable_cores();
  std::atomic<std::size_t> next{0};
  auto work = [&]() {
    auto w = make_workspace();
    Matrix sample;
    for (std::size_t i; (i = next.fetch_add(1)) < count;) {
      // The stream is keyed by the replicate, not the thread, so the band does not depend on the
      // thread count.
      neutrality::Rng rng = neutrality::replicate_rng(seed, 0x9e3779b97f4a7c15ULL, i);
      const double x = rng.uniform() * total;
      std::size_t pick = static_cast<std::size_t>(std::upper_bound(cumulative.begin(), cumulative.end(), x) -
                                                  cumulative.begin());
      // Rounding can bring x up to total, where upper_bound returns the end.
      pick = std::min(pick, draws - 1);
      std::vector<double> values;
      for (std::size_t p = 0; p < model->parameters.size(); ++p) values.push_back(mp.draws[p][pick]);
      // A drawn alpha sits in the last column, after the model's parameters.
      const double alpha = drawn ? mp.draws.back()[pick] : t.settings.rates.alpha;
      simulate_sample(shape, model->history(values, t.settings.demes), alpha, t.settings.rates.transition, rng, *w,
                      sample);
      const Summary s = summarise(sample, shape.deletion, ewens);
      // Each index is handed out once and the slots exist beforehand, so workers need no lock.
      distributions[i] = s.distribution;
      pairs[i] = s.pairs;
    }
  };
  std::vector<std::thread> pool;
  // Starts at 1 because the calling thread works too.
  for (unsigned i = 1; i < threads; ++i) pool.emplace_back(work);
  work();
  for (std::thread& th : pool) th.join();
  std::size_t classes = 0;
  for (const auto& d : distributions) classes = std::max(classes, d.size());
  out.samples = count;
  for (std::size_t k = 0; k < classes; ++k) {
    std::vector<double> shares;
    // A class beyond a sample's longest difference, or a sample without pairs, counts as a zero
    // share, so each quantile rests on count values.
    for (std::size_t i = 0; i < count; ++i)
      shares.push_back(pairs[i] && k < distributions[i].size() ? double(distributions[i][k]) / pairs[i] : 0.0);
    std::sort(shares.begin(), shares.end());
    out.median.push_back(quantile(shares, 0.5));
    out.low.push_back(quantile(shares, 0.025));
    out.high.push_back(quantile(shares, 0.975));
  }
  return out;
}

}  // namespace abcfit
