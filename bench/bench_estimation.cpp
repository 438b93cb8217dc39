// Matrix builds and one least-squares fit for a sequence of about 300 sites.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <iostream>
#include <sstream>
#include <vector>

#include "taufit/estimation/ann_missmatch.h"
#include "taufit/estimation/fast_fit.h"
#include "taufit/estimation/model_fit.h"
#include "taufit/model/registry.h"
#include "taufit/estimation/refine.h"
#include "taufit/ratemodels/model_matrices.h"
#include "tests/support/occupancy_table.h"

namespace {

// Equal-rate class table (a site differs once hit), shaped like a table
// file of m sites with C = min(max(m + 60, 300), 1000) hit columns.
void occupancy_table(Ex_HNum& t, int m) {
  testsupport::fill_occupancy_table(t, m, std::min(std::max(m + 60, 300), 1000));
}

void BM_TwoRateMatrix(benchmark::State& state) {
  Ex_HNum h1, h2;
  occupancy_table(h1, 100);
  occupancy_table(h2, 200);
  for (auto _ : state) {
    Ex_HNum out;
    benchmark::DoNotOptimize(BinProb(out, 300, 100, 200, 3.0f, h1, h2));
  }
}
BENCHMARK(BM_TwoRateMatrix)->Unit(benchmark::kMillisecond);

void BM_FourRateMatrix(benchmark::State& state) {
  Ex_HNum h1, h2, h3;
  occupancy_table(h1, 60);
  occupancy_table(h2, 160);
  occupancy_table(h3, 80);
  for (auto _ : state) {
    Ex_HNum out;
    benchmark::DoNotOptimize(
        build_three_rate(out, 300, 60, 160, 80, 4.0f, 5.0f, h1, h2, h3));
  }
}
BENCHMARK(BM_FourRateMatrix)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_OneFit(benchmark::State& state) {
  ann_missmatch r;
  Ex_HNum h1, h2;
  occupancy_table(h1, 100);
  occupancy_table(h2, 200);
  BinProb(r.mismatch_table, 300, 100, 200, 3.0f, h1, h2);
  // Mandenka HVS-I mismatch distribution (7021 pairs), 17 classes + 10.
  const int counts[] = {210, 199, 502, 514, 612, 652, 606, 710, 599,
                        640, 603, 473, 331, 231, 113, 22,  4};
  float x[110] = {}, y[110] = {};
  for (int i = 0; i < 110; ++i) x[i] = i - 1.0f;
  for (int i = 0; i < 17; ++i) y[i + 1] = counts[i] / 7021.0f;
  std::streambuf* console = std::cout.rdbuf();
  std::ostringstream sink;
  std::cout.rdbuf(sink.rdbuf());
  for (auto _ : state) {
    r.tau = 1.0f;
    r.theta0 = 0.5f;
    r.theta1 = 20.0f;
    benchmark::DoNotOptimize(r.fit_least_squares(x, y, 28, 900, 0.0001f));
    sink.str("");
  }
  std::cout.rdbuf(console);
}
BENCHMARK(BM_OneFit)->Unit(benchmark::kMillisecond);

// One --refine refit of the Mandenka distribution on the two-rate matrix
// above: the search and the optimiser on the single-precision objective with
// BOBYQA (as commit 9fc9083 has them, arg 0), and on the fast objective with
// Levenberg-Marquardt (arg 1).  Counters: the SSD reported, evaluations.
void BM_RefineFit(benchmark::State& state) {
  const bool fast = state.range(0) == 1;
  struct model : expansion_params, expansion_series {};
  model m;
  m.watterson.assign(expansion_series::kSeriesCapacity, 0.0f);
  m.stationary0.assign(expansion_series::kSeriesCapacity, 0.0f);
  m.stationary1.assign(expansion_series::kSeriesCapacity, 0.0f);
  Ex_HNum h1, h2, table;
  occupancy_table(h1, 100);
  occupancy_table(h2, 200);
  BinProb(table, 300, 100, 200, 3.0f, h1, h2);
  const int counts[] = {210, 199, 502, 514, 612, 652, 606, 710, 599,
                        640, 603, 473, 331, 231, 113, 22,  4};
  float x[110] = {}, y[110] = {};
  for (int i = 0; i < 110; ++i) x[i] = i - 1.0f;
  for (int i = 0; i < 17; ++i) y[i + 1] = counts[i] / 7021.0f;
  const int K = 28;
  std::shared_ptr<fast_problem> problem;
  std::streambuf* console = std::cout.rdbuf();
  std::ostringstream sink;
  std::cout.rdbuf(sink.rdbuf());
  fit_outcome f;
  for (auto _ : state) {
    m.tau = 6.0f;
    m.theta0 = 2.0f;
    m.theta1 = 25.0f;
    if (fast)
      f = search_and_refine_fast(m, problem_for(problem, &table, x, y, K),
                                 [&] { return expected_mismatch(m, m, table, x, y, K); }, 900,
                                 0.0001f, 0.0f, x, y, K);
    else
      f = search_and_refine(
          m, [&] { return expected_mismatch(m, m, table, x, y, K); }, 900, 0.0001f, true, 0.0f,
          x, y, K);
    benchmark::DoNotOptimize(f.ssd);
    sink.str("");
  }
  std::cout.rdbuf(console);
  state.counters["ssd_x1e3"] = 1e3 * f.ssd;
  state.counters["evaluations"] = f.refine.evaluations;
  state.counters["tau"] = m.tau;
}
BENCHMARK(BM_RefineFit)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The global fit of --expansion LIST (model_fit.h) of the Mandenka
// distribution on the two-rate matrix above, model range(0) of the registry
// (constant, demographic, exponential, spatial): multi-start BOBYQA on
// model_ssd (arg 0) and the default Levenberg-Marquardt on the fast
// objective (arg 1).  Counters: the SSD, evaluations.
void BM_ModelFit(benchmark::State& state) {
  const demography_model::demography& model =
      *demography_model::all_models()[static_cast<size_t>(state.range(0))];
  Ex_HNum h1, h2, table;
  occupancy_table(h1, 100);
  occupancy_table(h2, 200);
  BinProb(table, 300, 100, 200, 3.0f, h1, h2);
  const int counts[] = {210, 199, 502, 514, 612, 652, 606, 710, 599,
                        640, 603, 473, 331, 231, 113, 22,  4};
  float x[110] = {}, y[110] = {};
  for (int i = 0; i < 110; ++i) x[i] = i - 1.0f;
  for (int i = 0; i < 17; ++i) y[i + 1] = counts[i] / 7021.0f;
  model_fit_settings settings;
  if (state.range(1) == 0) settings.method = model_fit_method::bobyqa;
  model_fit_outcome f;
  for (auto _ : state) {
    f = fit_model_to(model, {}, &table, x, y, 28, settings);
    benchmark::DoNotOptimize(f.ssd);
  }
  state.counters["ssd_x1e3"] = 1e3 * f.ssd;
  state.counters["evaluations"] = f.evaluations;
}
BENCHMARK(BM_ModelFit)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

// The record writes glob_res.xl into the working directory: run in a
// temporary one.
int main(int argc, char** argv) {
  char dir[] = "/tmp/bench_estimation_XXXXXX";
  if (!mkdtemp(dir) || chdir(dir) != 0) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::remove("glob_res.xl");
  if (chdir("/") != 0 || rmdir(dir) != 0) return 1;
  return 0;
}
