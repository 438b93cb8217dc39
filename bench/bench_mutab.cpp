// Speed of the H-table generator: the term-by-term evaluation of every sum
// (each binomial weight recomputed for every term, numbers written through
// a stream) against the fast engine, which must write the same bytes, on
// one thread and on two.
//
//   bench_mutab                      all benchmarks (the references take minutes)
//   bench_mutab --benchmark_filter='GamH300/0'   the fast engine only
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mutab/mutabn.h"
#include "numeric/deviates.h"
#include "numeric/gamma_weights.h"
#include "numeric/log_gamma.h"

namespace {

// The reference writer: the stream's default format (%g, 6 digits).
void print_H_stream(mutabn& e, int n, const char* file) {
  std::ofstream out(file);
  if (e.n_cur < n) e.p_val(n, 0, 0);
  const int cols = e.n_cols;
  out << n << "\n" << cols << "\n";
  for (int k = 0; k <= n; ++k) {
    for (int j = 0; j < cols; ++j) out << e.p_val(n, k, j) << "\n";
    out << "* nb diffs:" << k << "\n";
  }
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The gamma rates of the program's task 2, through "gamma_r.txt".
void load_gamma_rates(mutabn& e, int n, float alpha) {
  long seed = -389467;
  ran3(&seed);
  std::vector<double> w(n + 1);
  init_gamma_weights(w.data(), n, alpha, kGammaSampleMutab);
  {
    std::ofstream out("gamma_r.txt");
    for (int i = 0; i < n; ++i) out << w[i] << "\n";
  }
  e.read_mut_rates("gamma_r.txt");
}

void load_equal_rates(mutabn& e, int n) {
  {
    std::ofstream out("homo_r.txt");
    for (int i = 0; i < n; ++i) out << "1.0\n";
  }
  e.read_mut_rates("homo_r.txt");
}

int g_threads = 1;  // threads of the fast engine in the next run

std::unique_ptr<mutabn> engine(bool reference) {
  auto e = std::make_unique<mutabn>();
  e->term_by_term = reference;
  e->threads = reference ? 1 : g_threads;
  e->tr_bias = 0.95f;
  e->tv_prob = (1 - 0.95f) / 2;
  return e;
}

// Task 2: one table of n sites.  Returns the file name written.
std::string gamma_table(bool reference, int n, float alpha) {
  auto e = engine(reference);
  load_gamma_rates(*e, n, alpha);
  e->init_alph(1001);
  const std::string name = "Gam_H" + std::to_string(n) + ".txt";
  verify_H(*e, n);
  if (reference)
    print_H_stream(*e, n, name.c_str());
  else
    print_H(*e, n, name.c_str());
  return name;
}

// Task 1: tables for 1 .. max_length sites.
void homogeneous_tables(bool reference, int max_length) {
  auto e = engine(reference);
  load_equal_rates(*e, max_length);
  e->init_alph(1001);
  for (int n = 1; n <= max_length; ++n) {
    const std::string name = "H" + std::to_string(n) + ".txt";
    verify_H(*e, n);
    if (reference)
      print_H_stream(*e, n, name.c_str());
    else
      print_H(*e, n, name.c_str());
  }
}

// Silences the engine's progress lines (standard output) while alive; the
// benchmark's own report also goes to standard output.
class QuietConsole {
 public:
  QuietConsole() : old_(std::cout.rdbuf(nullptr)) {}
  ~QuietConsole() {
    std::cout.rdbuf(old_);
    std::cout.clear();
  }

 private:
  std::streambuf* old_;
};

// Runs f in a fresh directory under `root`, named `sub`.
template <typename F>
void in_dir(const std::string& root, const std::string& sub, F f) {
  const std::string d = root + "/" + sub;
  mkdir(d.c_str(), 0755);
  char* old = getcwd(nullptr, 0);
  QuietConsole quiet;
  if (chdir(d.c_str()) == 0) {
    f();
    if (chdir(old) != 0) std::perror("chdir");
  }
  free(old);
}

std::string g_root;

// Both evaluations write identical files: a gamma table and a homogeneous run.
bool check_identical_files() {
  bool same = true;
  const int n_gamma = 30, max_length = 20;
  in_dir(g_root, "ref", [] { gamma_table(true, 30, 0.25f); homogeneous_tables(true, 20); });
  in_dir(g_root, "fast", [] { gamma_table(false, 30, 0.25f); homogeneous_tables(false, 20); });
  g_threads = 2;
  in_dir(g_root, "fast2", [] { gamma_table(false, 30, 0.25f); homogeneous_tables(false, 20); });
  g_threads = 1;
  std::vector<std::string> names = {"Gam_H" + std::to_string(n_gamma) + ".txt", "gamma_r.txt"};
  for (int n = 1; n <= max_length; ++n) names.push_back("H" + std::to_string(n) + ".txt");
  for (const std::string& f : names) {
    const std::string a = slurp(g_root + "/ref/" + f), b = slurp(g_root + "/fast/" + f),
                      c = slurp(g_root + "/fast2/" + f);
    if (a.empty() || a != b || a != c) {
      std::cerr << "DIFFERENT: " << f << "\n";
      same = false;
    }
  }
  std::cerr << (same ? "reference and fast engine (1 and 2 threads) wrote identical files ("
                     : "files differ (") << names.size() << " files)\n";
  return same;
}

// range(0): 1 for the term-by-term reference; range(1): threads.
void BM_GamH300(benchmark::State& state) {
  const bool reference = state.range(0) != 0;
  g_threads = static_cast<int>(state.range(1));
  for (auto _ : state)
    in_dir(g_root, reference ? "g300ref" : "g300fast", [&] { gamma_table(reference, 300, 0.25f); });
  state.SetLabel(reference ? "term by term"
                           : "fast, " + std::to_string(g_threads) + " thread(s)");
  g_threads = 1;
}
BENCHMARK(BM_GamH300)
    ->Args({0, 1})
    ->Args({0, 2})
    ->Args({1, 1})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// Task 1 up to range(1) sites.
void BM_Task1(benchmark::State& state) {
  const bool reference = state.range(0) != 0;
  const int max_length = static_cast<int>(state.range(1));
  for (auto _ : state)
    in_dir(g_root, "t1" + std::to_string(reference) + "_" + std::to_string(max_length),
           [&] { homogeneous_tables(reference, max_length); });
  state.SetLabel(reference ? "term by term" : "fast");
}
BENCHMARK(BM_Task1)
    ->Args({0, 300})
    ->Args({0, 100})
    ->Args({1, 100})
    ->Args({1, 300})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  set_lgamma_arith(lgamma_arith::generator);
  char tmpl[] = "/tmp/bench_mutab_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  g_root = tmpl;
  if (!check_identical_files()) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::string cmd = "rm -rf " + g_root;
  return std::system(cmd.c_str()) == 0 ? 0 : 1;
}
