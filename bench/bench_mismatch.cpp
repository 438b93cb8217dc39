// Speed of mismatch on a study of 2000 whole mitochondrial genomes
// (16,569 sites, 1,999,000 pairs), made here:
//   - "mito": sequences that descend from one another with a few new
//     mutations each (shared polymorphisms, a few thousand segregating sites),
//     one sequence in ten with a run of missing data;
//   - "worst": every sequence far from the others, so that every column is
//     segregating and all 16,569 columns are compared for every pair.
// Timed: the pairwise analysis on every core and on one thread, and the
// reading of the "mito" alignment as FASTA text.
//
//   bench_mismatch
//   bench_mismatch --benchmark_filter=Analyse
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "mismatch/mismatch.h"

namespace {

constexpr std::size_t kSequences = 2000;
constexpr std::size_t kSites = 16569;

mismatch::Alignment make_mito() {
  std::mt19937 gen(20240601);
  std::uniform_int_distribution<int> base(0, 3);
  std::uniform_int_distribution<std::size_t> site(0, kSites - 1);
  std::poisson_distribution<int> new_mutations(3.0);
  mismatch::Alignment a;
  std::vector<std::uint8_t> root(kSites);
  for (auto& c : root) c = static_cast<std::uint8_t>(base(gen));
  a.rows.push_back(root);
  for (std::size_t i = 1; i < kSequences; ++i) {
    std::uniform_int_distribution<std::size_t> parent(0, i - 1);
    std::vector<std::uint8_t> row = a.rows[parent(gen)];
    for (int m = new_mutations(gen); m > 0; --m) row[site(gen)] = static_cast<std::uint8_t>(base(gen));
    a.rows.push_back(row);
  }
  for (std::size_t i = 0; i < kSequences; ++i) {
    a.names.push_back("mt" + std::to_string(i));
    if (i % 10 == 3) {
      const std::size_t start = site(gen) % (kSites - 300);
      for (std::size_t c = start; c < start + 300; ++c) a.rows[i][c] = mismatch::kMissing;
    }
  }
  return a;
}

mismatch::Alignment make_worst() {
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> base(0, 3);
  mismatch::Alignment a;
  for (std::size_t i = 0; i < kSequences; ++i) {
    std::vector<std::uint8_t> row(kSites);
    for (auto& c : row) c = static_cast<std::uint8_t>(base(gen));
    a.names.push_back("w" + std::to_string(i));
    a.rows.push_back(row);
  }
  return a;
}

const mismatch::Alignment& mito() {
  static const mismatch::Alignment a = make_mito();
  return a;
}

const mismatch::Alignment& worst() {
  static const mismatch::Alignment a = make_worst();
  return a;
}

void analyse(benchmark::State& state, const mismatch::Alignment& a) {
  std::vector<std::size_t> members(a.rows.size());
  for (std::size_t i = 0; i < members.size(); ++i) members[i] = i;
  mismatch::AnalysisOptions o;
  o.threads = static_cast<unsigned>(state.range(0));  // 0: every core
  mismatch::SampleStatistics s;
  for (auto _ : state) {
    s = mismatch::analyse(a, members, o);
    benchmark::DoNotOptimize(s.distribution.data());
  }
  state.counters["pairs"] = static_cast<double>(s.pairs);
  state.counters["segregating"] = static_cast<double>(s.segregating_sites);
  state.counters["mean"] = s.mean;
}

void BM_AnalyseMito(benchmark::State& state) { analyse(state, mito()); }
void BM_AnalyseWorst(benchmark::State& state) { analyse(state, worst()); }

void BM_ReadFasta(benchmark::State& state) {
  const mismatch::Alignment& a = mito();
  std::string text;
  text.reserve(kSequences * (kSites + 300));
  for (std::size_t i = 0; i < a.rows.size(); ++i) {
    text += ">" + a.names[i] + "\n";
    for (std::size_t c = 0; c < kSites; ++c) {
      text += "ACGT-N"[a.rows[i][c]];
      if (c % 70 == 69) text += '\n';
    }
    text += '\n';
  }
  for (auto _ : state) {
    mismatch::Alignment read = mismatch::parse_alignment(text, mismatch::Format::Detect, "bench");
    benchmark::DoNotOptimize(read.rows.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

}  // namespace

BENCHMARK(BM_AnalyseMito)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_AnalyseWorst)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ReadFasta)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
