// Speed of mismatch --amova: a study of n sequences in 12 groups (the 319
// Tishkoff et al. 2007 control regions of tests/data/structure drawn with
// replacement; n = 109, 218, 435, 870), the AMOVA (two levels; three levels
// with the groups in 4 regions) and every pairwise Phi_ST with 10,000
// permutations each, on one thread; and the distance matrix.
//
//   bench_amova
//   bench_amova --benchmark_filter=Pairwise
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "mismatch/distance.h"
#include "mismatch/mismatch.h"
#include "structure/amova.h"

namespace {

// Times the distance matrix and the permutation tests on resampled alignments of several sizes.
// Each benchmark asks for the study of its size before its timed loop, so reading the file,
// drawing the sequences and building the study's own matrix stay out of the measurement. Studies
// are kept in a static list and shared by the benchmarks that use the same size, which therefore
// treat them as read-only.
constexpr std::size_t kGroups = 12;

struct Study {
  mismatch::Alignment alignment;
  structure::DistanceMatrix distances;
  structure::Design design;
};

// Builds the study of n sequences on first request and returns the kept one afterwards. Adding
// another size can reallocate the list, so a returned reference must not be held across a call
// with a new n.
const Study& study(std::size_t n) {
  static std::vector<std::pair<std::size_t, Study>> made;
  for (const auto& m : made)
    if (m.first == n) return m.second;
  const mismatch::Alignment tishkoff = mismatch::read_alignment(
      std::string(SOURCE_DIR) + "/tests/data/structure/tishkoff2007_control_region.fasta.gz",
      mismatch::Format::Detect);
  Study s;
  // The generator restarts from the same seed for every size, so a smaller study is the beginning
  // of a larger one.
  std::mt19937 gen(435);
  std::uniform_int_distribution<std::size_t> pick(0, tishkoff.rows.size() - 1);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t k = pick(gen);
    // The index suffix keeps names distinct when a sequence is drawn more than once.
    s.alignment.names.push_back(tishkoff.names[k] + "_" + std::to_string(i));
    s.alignment.rows.push_back(tishkoff.rows[k]);
    // Dealing in turn keeps group sizes within one of each other: n = 109 puts 10 sequences in
    // group 0 and 9 in each other group.
    s.design.group_of.push_back(i % kGroups);
  }
  s.design.groups = kGroups;
  std::vector<std::size_t> all(n);
  for (std::size_t i = 0; i < n; ++i) all[i] = i;
  s.distances = mismatch::distance_matrix(s.alignment, all, mismatch::AnalysisOptions{},
                                          mismatch::DistanceKind::Differences)
                    .matrix;
  made.emplace_back(n, s);
  return made.back().second;
}

structure::PermutationSettings one_thread() {
  structure::PermutationSettings p;
  p.permutations = 10000;
  p.seed = 1;
  p.threads = 1;
  return p;
}

void Distances(benchmark::State& state) {
  const Study& s = study(static_cast<std::size_t>(state.range(0)));
  std::vector<std::size_t> all(s.alignment.rows.size());
  // The identity list selects every row, so the timed matrix covers the whole study.
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  mismatch::AnalysisOptions o;
  o.threads = 1;
  for (auto _ : state)
    benchmark::DoNotOptimize(
        mismatch::distance_matrix(s.alignment, all, o, mismatch::DistanceKind::Differences));
}

// Time per permutation: the reported time / 10,000.
void AmovaTwoLevels(benchmark::State& state) {
  const Study& s = study(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(structure::amova(s.distances, s.design, one_thread()));
}

void AmovaThreeLevels(benchmark::State& state) {
  const Study& s = study(static_cast<std::size_t>(state.range(0)));
  // The regions go into a copy because the kept design also serves the two-level and pairwise
  // runs.
  structure::Design d = s.design;
  // One entry per group, so its length must follow kGroups; groups 0 to 2 form region 0, 3 to 5
  // region 1, and so on.
  d.region_of_group = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3};
  d.regions = 4;
  for (auto _ : state) benchmark::DoNotOptimize(structure::amova(s.distances, d, one_thread()));
}

// 66 pairs, 10,000 permutations each.
void Pairwise(benchmark::State& state) {
  const Study& s = study(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(structure::pairwise(s.distances, s.design, one_thread()));
}

BENCHMARK(Distances)->Arg(435)->Unit(benchmark::kMillisecond);
BENCHMARK(AmovaTwoLevels)->Arg(109)->Arg(218)->Arg(435)->Arg(870)->Unit(benchmark::kMillisecond);
BENCHMARK(AmovaThreeLevels)->Arg(435)->Unit(benchmark::kMillisecond);
// Sizes roughly double at each step, so the sequence pairs roughly quadruple: 5,886 at 109 and
// 23,653 at 218.
BENCHMARK(Pairwise)->Arg(109)->Arg(218)->Arg(435)->Arg(870)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
