// --refine from bad starting values reaches the optimum of the least-squares
// objective, for the model fit and the Rogers-Harpending fit, on a table of
// samples: the bundled Mandenka HVS-I distribution (its gamma table made by
// mutab), two of the test samples of the two-rate and n-rate models, and
// distributions made from known parameters (with a fixed wobble, so that
// the optimum is not an exact fit).  Each refined SSD must be within 0.1% of
// a reference optimum found here by other means: Nelder-Mead from a grid of
// 64 starting points over a wide box, then Subplex from the best.  For the
// Rogers-Harpending fit the reference also uses its own double-precision
// formula of the expected distribution.  The ratios to the reference, with
// and without --refine, are printed for the record.

#include <gtest/gtest.h>
#include <nlopt.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "common/console.h"
#include "taufit/estimation/fast_fit.h"
#include "taufit/estimation/refine.h"
#include "taufit/ratemodels/h_table_loader.h"
#include "taufit/ratemodels/model_matrices.h"
#include "tests/ratemodels/model_support.h"
#include "tests/support/run_program.h"
#include "tests/support/scoped.h"

namespace {

using testsupport::read_file;
using testsupport::run_program;
using testsupport::TempDir;

struct Model : expansion_params, expansion_series {
  Model() { esttest::prepare_series(*this); }
};

// Observed frequencies as the program holds them: y[i] is the share of
// pairs with x[i] = i - 1 differences, zero past the data.  The input
// reader's class count is k = counts + 1; the model fit sums classes
// 1 .. K - 1 with K = k + 10 (at most 99), the Rogers-Harpending fit
// classes 1 .. k - 1, the observed ones.
struct Sample {
  std::string name;
  std::vector<float> x = std::vector<float>(120, 0.0f);
  std::vector<float> y = std::vector<float>(120, 0.0f);
  int counts = 0;
  int k() const { return counts + 1; }
  int K() const { return k() + 10 < 99 ? k() + 10 : 99; }
};

Sample from_counts(const std::string& name, const std::vector<int>& counts) {
  Sample s;
  s.name = name;
  s.counts = static_cast<int>(counts.size());
  long total = 0;
  for (int c : counts) total += c;
  for (int i = 1; i < 120; ++i) s.x[i] = static_cast<float>(i - 1);
  for (int i = 1; i <= s.counts; ++i)
    s.y[i] = static_cast<float>(counts[i - 1]) / static_cast<float>(total);
  return s;
}

// Counts of an input file: the lines after its header of head lines, up to
// an empty line.
std::vector<int> counts_of(const std::string& path, int head) {
  std::istringstream in(read_file(path));
  std::string line;
  std::vector<int> counts;
  for (int i = 0; std::getline(in, line); ++i) {
    if (i < head) continue;
    if (line.find_first_not_of(" \t\r") == std::string::npos) break;
    counts.push_back(std::atoi(line.c_str()));
  }
  return counts;
}

// Expected frequencies of classes 0 .. 24 at (tau, theta0, theta1), times
// 1 + 0.15 sin(3.7 i), as counts of 10^6 pairs.
std::vector<int> made_counts(const Ex_HNum& matrix, float tau, float theta0, float theta1) {
  expansion_params p{tau, theta0, theta1};
  std::vector<int> counts;
  for (int i = 0; i < 25; ++i) {
    const double e = expected_frequency(p, matrix, i) * (1.0 + 0.15 * std::sin(3.7 * (i + 1)));
    counts.push_back(static_cast<int>(std::lround(1e6 * e)));
  }
  while (counts.size() > 2 && counts.back() == 0) counts.pop_back();
  return counts;
}

// The reference optimiser: its own search on f(ln tau, ln theta0, ln theta1).
struct Reference {
  std::function<double(double, double, double)> f;
  double best = std::numeric_limits<double>::infinity();
};

double reference_value(unsigned, const double* u, double*, void* data) {
  Reference& r = *static_cast<Reference*>(data);
  const double v = r.f(std::exp(u[0]), std::exp(u[1]), std::exp(u[2]));
  if (v < r.best) r.best = v;
  return std::isnan(v) ? HUGE_VAL : v;
}

void reference_run(Reference& ref, nlopt_algorithm algorithm, double* u, int evaluations) {
  nlopt_opt opt = nlopt_create(algorithm, 3);
  const double lower[3] = {std::log(1e-7), std::log(1e-7), std::log(1e-7)};
  const double upper[3] = {std::log(1e4), std::log(1e4), std::log(1e5)};
  nlopt_set_lower_bounds(opt, lower);
  nlopt_set_upper_bounds(opt, upper);
  nlopt_set_min_objective(opt, reference_value, &ref);
  nlopt_set_xtol_abs1(opt, 1e-8);
  nlopt_set_maxeval(opt, evaluations);
  double f = 0.0;
  nlopt_optimize(opt, u, &f);
  nlopt_destroy(opt);
}

double reference_optimum(const std::function<double(double, double, double)>& f) {
  std::ostringstream dropped;  // messages of trial points far out
  console_redirect quiet(dropped);
  Reference ref{f};
  const double taus[] = {0.3, 2.0, 8.0, 30.0}, theta0s[] = {0.001, 0.1, 1.0, 10.0},
               theta1s[] = {3.0, 30.0, 300.0, 3000.0};
  double best_u[3] = {0, 0, 0};
  double best = std::numeric_limits<double>::infinity();
  for (double t : taus)
    for (double a : theta0s)
      for (double b : theta1s) {
        double u[3] = {std::log(t), std::log(a), std::log(b)};
        const double before = ref.best;
        reference_run(ref, NLOPT_LN_NELDERMEAD, u, 1500);
        if (ref.best < before && ref.best < best) {
          best = ref.best;
          for (int i = 0; i < 3; ++i) best_u[i] = u[i];
        }
      }
  reference_run(ref, NLOPT_LN_SBPLX, best_u, 3000);
  return ref.best;
}

// Rogers-Harpending SSD of the observed classes from the double formula,
// with the program's range rules (tau, theta0 at least 1e-7, theta1 at
// least theta0).
double rh_reference_ssd(const Sample& s, double tau, double theta0, double theta1) {
  tau = std::max(tau, 1e-7);
  theta0 = std::max(theta0, 1e-7);
  theta1 = std::max(theta1, theta0);
  double sum = 0.0;
  for (int i = 1; i <= s.counts; ++i) {
    const double d = esttest::expansion_reference(tau, theta0, theta1, i - 1) - s.y[i];
    sum += d * d;
  }
  return sum;
}

struct Fitted {
  float search_ssd;
  float refined_ssd;
  int evaluations;
};

// One fit as taufit runs it: the search from start, then the optimiser; the
// search's SSD and the SSD reported.  fast: as --refine runs it (the
// double-precision objective and Levenberg-Marquardt, fast_fit.h); else the
// single-precision objective and BOBYQA (refine.h).
Fitted fit(const Sample& s, const Ex_HNum* matrix, const float start[3], bool fast) {
  Model m;
  m.tau = start[0];
  m.theta0 = start[1];
  m.theta1 = start[2];
  const int K = matrix ? s.K() : s.k();
  std::function<float()> objective = [&] {
    return matrix ? expected_mismatch(m, m, *matrix, s.x.data(), s.y.data(), K)
                  : expected_mismatch_rh(m, s.x.data(), s.y.data(), K);
  };
  std::ostringstream text;
  console_redirect quiet(text);
  const fit_outcome f =
      fast ? search_and_refine_fast(m, make_fast_problem(matrix, s.x.data(), s.y.data(), K),
                                    objective, 900, 0.0001f, 0.0f, s.x.data(), s.y.data(), K)
           : search_and_refine(m, objective, 900, 0.0001f, true, 0.0f, s.x.data(), s.y.data(), K);
  EXPECT_EQ(objective(), f.ssd) << s.name;  // the values reported give the SSD reported
  return Fitted{f.search.ssd, f.ssd, f.refine.evaluations};
}

TEST(RefineOptimum, FromBadStartsWithinATenthOfAPercentOfTheReference) {
  TempDir dir;
  const auto made = run_program(MUTAB_BIN, {"--gamma", "357", "--alpha", "0.25", "--bias", "0.95"},
                                "", dir.path(), 300);
  ASSERT_EQ(made.exit_status, 0) << made.out << made.err;
  const std::string data = std::string(DATA_DIR) + "/estimation/";

  Ex_HNum gamma357, h10, h20, two_rate, hom30, h1, h2, even;
  std::vector<std::pair<Sample, const Ex_HNum*>> samples;
  {
    std::ostringstream quiet_text;
    console_redirect quiet(quiet_text);
    testsupport::CoutCapture capture;
    Sample mandenka = from_counts("Mandenka", counts_of(std::string(EXAMPLES_DIR) + "/mandenka_hvs1.txt", 4));
    ASSERT_EQ(mandenka.counts, 17);
    ASSERT_TRUE(load_h_table(gamma357, "Gam_H357.txt", dir.path() + "/", h_table_needs{mandenka.K(), 1}).ok);
    samples.push_back({mandenka, &gamma357});

    ASSERT_TRUE(load_h_table(h10, 10, data, h_table_needs{10, 200}).ok);
    ASSERT_TRUE(load_h_table(h20, 20, data, h_table_needs{20, 200}).ok);
    ASSERT_TRUE(BinProb(two_rate, 30, 10, 20, 2.5f, h10, h20));
    samples.push_back({from_counts("sample2", counts_of(data + "sample2.txt", 4)), &two_rate});
    Sample s5 = from_counts("sample5", counts_of(data + "sample5.txt", 4));
    ASSERT_TRUE(load_h_table(hom30, "Hom_H30.txt", data, h_table_needs{s5.K(), 1}).ok);
    samples.push_back({s5, &hom30});

    esttest::fill_occupancy_table(h1, 150, 400);
    esttest::fill_occupancy_table(h2, 150, 400);
    ASSERT_TRUE(BinProb(even, 300, 150, 150, 1.0f, h1, h2));
    samples.push_back({from_counts("made 6 1 40", made_counts(even, 6.0f, 1.0f, 40.0f)), &even});
    samples.push_back({from_counts("made 8 0.01 100", made_counts(even, 8.0f, 0.01f, 100.0f)), &even});
    samples.push_back({from_counts("made 3 4 400", made_counts(even, 3.0f, 4.0f, 400.0f)), &even});
  }

  const float starts[][3] = {{20.0f, 0.5f, 500.0f}, {15.0f, 0.01f, 30.0f},
                             {1.0f, 10.0f, 5000.0f}, {3.0f, 0.001f, 2000.0f}};
  std::printf("%-18s %-4s %-16s %12s %12s %12s %6s %12s %12s %6s\n", "sample", "fit", "start",
              "optimum", "search/opt", "refine/opt", "evals", "LM search", "LM refine", "evals");
  for (const auto& entry : samples) {
    const Sample& s = entry.first;
    for (const bool rh : {false, true}) {
      const Ex_HNum* matrix = rh ? nullptr : entry.second;
      double optimum;
      if (rh) {
        optimum = reference_optimum(
            [&](double t, double a, double b) { return rh_reference_ssd(s, t, a, b); });
      } else {
        Model rm;
        optimum = reference_optimum([&](double t, double a, double b) {
          rm.tau = static_cast<float>(t);
          rm.theta0 = static_cast<float>(a);
          rm.theta1 = static_cast<float>(b);
          return static_cast<double>(
              expected_mismatch(rm, rm, *matrix, s.x.data(), s.y.data(), s.K()));
        });
      }
      for (const auto& start : starts) {
        const Fitted f = fit(s, matrix, start, false);
        const Fitted g = fit(s, matrix, start, true);
        char where[64];
        std::snprintf(where, sizeof where, "%g %g %g", start[0], start[1], start[2]);
        std::printf("%-18s %-4s %-16s %12.6g %12.4f %12.4f %6d %12.4f %12.4f %6d\n", s.name.c_str(),
                    rh ? "RH" : "fit", where, optimum, f.search_ssd / optimum,
                    f.refined_ssd / optimum, f.evaluations, g.search_ssd / optimum,
                    g.refined_ssd / optimum, g.evaluations);
        const std::pair<const Fitted*, const char*> both[] = {{&f, " (BOBYQA)"}, {&g, " (LM)"}};
        for (const auto& r : both) {
          EXPECT_LE(r.first->refined_ssd, optimum * 1.001)
              << s.name << (rh ? " RH " : " fit ") << where << r.second;
          EXPECT_LE(r.first->refined_ssd, r.first->search_ssd) << s.name << where << r.second;
        }
      }
    }
  }
}

}  // namespace
