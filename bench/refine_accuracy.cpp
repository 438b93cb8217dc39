// The --refine refit on the single-precision objective with BOBYQA (the path
// of commit 9fc9083, still in refine.cpp) against the fast objective with
// Levenberg-Marquardt (fast_fit.h), on the simulated data sets of a replicate
// dump (taufit --dump-replicates), with the model's H table loaded whole (the
// n-rate model's table, e.g. Gam_H357.txt):
//
//   refine_accuracy TABLE K TAU THETA0 THETA1 DUMP
//
// Prints, over the data sets: the time of one refit by each path, the largest
// difference in SSD (each SSD by its own path's objective, and both points by
// the single-precision objective), in the expected frequencies at the same
// point, and in the estimates.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "taufit/estimation/fast_fit.h"
#include "taufit/estimation/refine.h"
#include "taufit/estimation/search.h"
#include "taufit/ratemodels/h_table_loader.h"

namespace {

struct model : expansion_params, expansion_series {
  model() {
    watterson.assign(kSeriesCapacity, 0.0f);
    stationary0.assign(kSeriesCapacity, 0.0f);
    stationary1.assign(kSeriesCapacity, 0.0f);
  }
};

// The default path's expected frequencies at p: its Watterson vector through
// the table, in its order.
std::vector<double> default_frequencies(model& m, const Ex_HNum& t, int K) {
  int last = -1;
  fill_watterson_vector(m, m, 5e-6f, last);
  std::vector<double> e(K - 1, 0.0);
  for (int k = 0; k < K - 1; ++k) {
    float s = 0.0f;
    for (int j = k; j <= last; ++j) s += t.table[k][j] * m.watterson[j];
    e[k] = s;
  }
  return e;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::cerr << "usage: refine_accuracy TABLE K TAU THETA0 THETA1 DUMP\n";
    return 2;
  }
  Ex_HNum table;
  const status st = load_h_table(table, argv[1], "");
  if (!st.ok) {
    std::cerr << st.message;
    return 1;
  }
  const int K = std::atoi(argv[2]);
  expansion_params start;
  start.tau = std::stof(argv[3]);
  start.theta0 = std::stof(argv[4]);
  start.theta1 = std::stof(argv[5]);
  std::ifstream dump(argv[6]);
  std::string line;
  std::getline(dump, line);
  std::vector<std::vector<float>> sets;
  while (std::getline(dump, line)) {
    std::istringstream in(line);
    std::string attempt, status_word, f;
    in >> attempt >> status_word;
    if (status_word != "accepted") continue;
    for (int c = 0; c < 6; ++c) in >> f;
    std::vector<float> y(110, 0.0f);
    for (int i = 1; i < 110 && (in >> y[i]); ++i) {
    }
    sets.push_back(y);
  }
  float x[110];
  for (int i = 0; i < 110; ++i) x[i] = i - 1.0f;
  std::ostringstream sink;
  std::streambuf* console = std::cout.rdbuf();
  double t_old = 0, t_new = 0, max_ssd = 0, max_ssd_rel = 0, max_cross = 0, max_freq = 0;
  double max_est[3] = {0, 0, 0};
  double t_search = 0;
  long search_evals = 0;
  int lower_new = 0, lower_old = 0, evals_old = 0, evals_new = 0;
  const float cap = refine_cap_for(start.theta1);
  std::shared_ptr<fast_problem> problem;
  for (const auto& ys : sets) {
    const float* y = ys.data();
    model a, b;
    static_cast<expansion_params&>(a) = start;
    static_cast<expansion_params&>(b) = start;
    std::cout.rdbuf(sink.rdbuf());
    auto t0 = std::chrono::steady_clock::now();
    // REFINE_FAST_ONLY=1: only the fast path (for a profile of it).
    static const bool fast_only = std::getenv("REFINE_FAST_ONLY") != nullptr;
    const fit_outcome fa = fast_only
                               ? fit_outcome()
                               : search_and_refine(
                                     a, [&] { return expected_mismatch(a, a, table, x, y, K); },
                                     900, 0.0001f, true, cap, x, y, K);
    auto t1 = std::chrono::steady_clock::now();
    fast_problem& f = problem_for(problem, &table, x, y, K);
    const fit_outcome fb = search_and_refine_fast(
        b, f, [&] { return expected_mismatch(b, b, table, x, y, K); }, 900, 0.0001f, cap, x, y, K);
    auto t2 = std::chrono::steady_clock::now();
    {
      model e;
      static_cast<expansion_params&>(e) = start;
      int evaluations = 0;
      const search_report sr = coordinate_search(
          e,
          [&] {
            ++evaluations;
            return fast_objective(e, f);
          },
          900, 0.0001f);
      (void)sr;
      search_evals += evaluations;
    }
    auto t3 = std::chrono::steady_clock::now();
    t_search += std::chrono::duration<double>(t3 - t2).count();
    std::cout.rdbuf(console);
    sink.str("");
    t_old += std::chrono::duration<double>(t1 - t0).count();
    t_new += std::chrono::duration<double>(t2 - t1).count();
    evals_old += fa.refine.evaluations;
    evals_new += fb.refine.evaluations;
    max_ssd = std::max(max_ssd, std::fabs(static_cast<double>(fa.ssd) - fb.ssd));
    max_ssd_rel = std::max(max_ssd_rel, std::fabs(static_cast<double>(fa.ssd) - fb.ssd) / fa.ssd);
    // Both points by the single-precision objective.
    model c;
    static_cast<expansion_params&>(c) = b;
    const float b_default = expected_mismatch(c, c, table, x, y, K);
    max_cross = std::max(max_cross, std::fabs(static_cast<double>(fa.ssd) - b_default));
    if (b_default < fa.ssd) ++lower_new;
    if (fa.ssd < b_default) ++lower_old;
    const double ea[3] = {a.tau, a.theta0, a.theta1}, eb[3] = {b.tau, b.theta0, b.theta1};
    for (int k = 0; k < 3; ++k)
      max_est[k] =
          std::max(max_est[k], std::fabs(ea[k] - eb[k]) / std::max(1e-3, std::fabs(ea[k])));
    // Frequencies of both objectives at the old path's point.
    model d;
    static_cast<expansion_params&>(d) = a;
    const std::vector<double> e_default = default_frequencies(d, table, K);
    hit_probabilities w;
    expansion_hits(a.tau, a.theta0, std::max(a.theta1, a.theta0), 5e-6, 1000, false, w,
                   f.table.useful);
    std::vector<double> r(K - 1);
    class_ssd(f.table, w, r.data(), nullptr);
    for (int i = 0; i < K - 1; ++i)
      max_freq = std::max(max_freq, std::fabs(r[i] + f.table.observed[i] - e_default[i]));
  }
  // The fit with one parameter held (the test inversion's), both ways, at
  // half and twice the start's value of each parameter: largest SSD by which
  // the fast one ends above BOBYQA's (both by the float objective).
  double held_worse = 0, held_better = 0, t_held_old = 0, t_held_new = 0;
  int held_fits = 0;
  for (std::size_t d = 0; d < sets.size() && d < 60; ++d) {
    const float* y = sets[d].data();
    for (int k = 0; k < 3; ++k)
      for (float factor : {0.5f, 2.0f}) {
        model a, b;
        static_cast<expansion_params&>(a) = start;
        static_cast<expansion_params&>(b) = start;
        float& va = k == 0 ? a.tau : (k == 1 ? a.theta0 : a.theta1);
        float& vb = k == 0 ? b.tau : (k == 1 ? b.theta0 : b.theta1);
        va *= factor;
        vb *= factor;
        std::cout.rdbuf(sink.rdbuf());
        auto t0 = std::chrono::steady_clock::now();
        fit_fixed(
            a, k, [&] { return expected_mismatch(a, a, table, x, y, K); }, {start}, cap);
        auto t1 = std::chrono::steady_clock::now();
        fit_fixed_fast(b, k, problem_for(problem, &table, x, y, K), {start}, cap);
        auto t2 = std::chrono::steady_clock::now();
        std::cout.rdbuf(console);
        sink.str("");
        t_held_old += std::chrono::duration<double>(t1 - t0).count();
        t_held_new += std::chrono::duration<double>(t2 - t1).count();
        const float sa = expected_mismatch(a, a, table, x, y, K);
        const float sb = expected_mismatch(b, b, table, x, y, K);
        held_worse = std::max(held_worse, static_cast<double>(sb) - sa);
        held_better = std::max(held_better, static_cast<double>(sa) - sb);
        ++held_fits;
      }
  }
  const double n = static_cast<double>(sets.size());
  std::printf("data sets %zu, classes %d\n", sets.size(), K - 1);
  std::printf(
      "one refit: BOBYQA on the float objective %.3f ms (%.0f evaluations), "
      "LM on the fast objective %.3f ms (%.0f evaluations), ratio %.2f\n",
      1e3 * t_old / n, evals_old / n, 1e3 * t_new / n, evals_new / n, t_old / t_new);
  std::printf("of which the coordinate search on the fast objective %.3f ms (%.0f evaluations)\n",
              1e3 * t_search / n, search_evals / n);
  std::printf(
      "largest |SSD difference| %.3g (relative %.3g); both points by the float "
      "objective: %.3g (fast lower in %d, BOBYQA lower in %d)\n",
      max_ssd, max_ssd_rel, max_cross, lower_new, lower_old);
  std::printf("largest |frequency difference| at the same point %.3g\n", max_freq);
  std::printf("largest relative estimate difference: tau %.3g theta0 %.3g theta1 %.3g\n",
              max_est[0], max_est[1], max_est[2]);
  std::printf(
      "held fits (%d): BOBYQA %.3f ms, LM %.3f ms; fast SSD above BOBYQA's by at most "
      "%.3g, below by at most %.3g\n",
      held_fits, 1e3 * t_held_old / held_fits, 1e3 * t_held_new / held_fits, held_worse,
      held_better);
  return 0;
}
