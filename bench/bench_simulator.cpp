// One simulated replicate of the bootstrap, for 50 and 200 sequences of 300
// sites under the two-rate model and under equal rates.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "numeric/deviates.h"
#include "taufit/estimation/ann_missmatch.h"

namespace {

// The record writes its summary file into the working directory.
void work_in_temp_dir() {
  // Set only once mkdtemp and chdir have both succeeded, so later benchmarks stay in the same
  // directory, while after a failure the next call tries again and the run goes on where it is.
  static bool done = false;
  if (done) return;
  char path[] = "/tmp/bench_simulatorXXXXXX";
  if (mkdtemp(path) && chdir(path) == 0) done = true;
}

void BM_Replicate(benchmark::State& state) {
  work_in_temp_dir();
  const int n = static_cast<int>(state.range(0));
  const bool two_rates = state.range(1) != 0;
  run_settings settings;
  settings.model = two_rates ? 2 : 5;
  settings.transition_rate = 0.95f;
  ann_missmatch r(settings);
  r.theta0 = 1.0f;
  r.theta1 = 20.0f;
  r.tau = 5.0f;
  r.pop_size = 4000000;
  r.sample_size = n;
  r.rate_ratio = 5.0f;
  // Both cases cover 300 sites: 60 + 240 in two classes, or 300 + 0.
  if (two_rates) {
    r.m1 = 60;
    r.m2 = 240;
    r.gamma_alpha = -1.0f;
  } else {
    r.m1 = 300;
    r.m2 = 0;
    r.gamma_alpha = 0.0f;
  }
  // Seeding here makes every call of the benchmark start from the same seed, whatever ran before
  // it.
  long seed = -12345;
  ran3(&seed);
  float x[ann_missmatch::kRunArraySize], y[ann_missmatch::kRunArraySize];
  std::ostringstream sink;
  std::streambuf* console = std::cout.rdbuf(sink.rdbuf());
  for (auto _ : state) {
    benchmark::DoNotOptimize(r.simulate_replicate(x, y, 20));
    // Drops the replicate's text, which would otherwise pile up over the iterations; this is
    // inside the timed loop.
    sink.str(std::string());
  }
  // Must come before sink is destroyed, or std::cout would keep a dangling buffer.
  std::cout.rdbuf(console);
  // Read once after the loop: the value the record holds after the last replicate, not a mean.
  state.counters["segsites"] = r.segregating_sites;
}

BENCHMARK(BM_Replicate)
    ->ArgNames({"n", "two_rates"})
    ->Args({50, 1})
    ->Args({200, 1})
    ->Args({50, 0})
    ->Args({200, 0})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
