#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "mutab/mutabn.h"
#include "mutab/worker_pool.h"
#include "tests/mutab/engine_util.h"
#include "tests/mutab/state_util.h"

using mutabtest::expect_same_bits;
using mutabtest::grow_quietly;
using mutabtest::make_engine;
using mutabtest::RateSetup;

namespace {

std::vector<RateSetup> setups(int n) {
  std::vector<double> gamma_like, zeros_first, wide;
  for (int i = 0; i < n; ++i) gamma_like.push_back(std::pow(1.04, i) * 1e-6);
  for (int i = 0; i < n; ++i) zeros_first.push_back(i < 3 ? 0.0 : 1.0 + (i % 7));
  for (int i = 0; i < n; ++i) wide.push_back(std::pow(10.0, (i * 7) % 13 - 6));
  return {{"gamma-like", gamma_like, 0.95f},
          {"equal", std::vector<double>(n, 1.0), 0.95f},
          {"zeros first", zeros_first, 1.0f / 3},
          {"wide", wide, 1.0f},
          {"transversions", std::vector<double>(n, 2.0), 0.0f}};
}

// The matrices after every step are the same bits whatever the number of
// threads; the gamma-like setup goes on through the growth of the column
// count (n > 240).
TEST(ParallelStep, AnyThreadCountGivesTheSameMatrices) {
  for (const RateSetup& s : setups(245)) {
    const int n = std::string(s.name) == "gamma-like" ? 245 : 40;
    auto one = make_engine(s.rates, s.tb);
    auto three = make_engine(s.rates, s.tb);
    three->threads = 3;
    for (int len = 1; len <= n; len += (len < 10 || len > 236) ? 1 : 7) {
      grow_quietly(*one, len);
      grow_quietly(*three, len);
      expect_same_bits(*one, *three, s.name);
    }
  }
}

using mutabtest::copy_state;

// The parallel step with its row-wise bounds against the plain sums, one
// step at a middle length for every rate setup (rows of very different
// size, rows of zeros, alternating alph).
TEST(ParallelStep, SameBitsAsTermByTermInTheMiddleOfARun) {
  const int n = 40;
  for (const RateSetup& s : setups(n + 1)) {
    auto fast = make_engine(s.rates, s.tb);
    auto slow = make_engine(s.rates, s.tb, true);
    fast->threads = 2;
    grow_quietly(*fast, n);
    copy_state(*fast, *slow);
    grow_quietly(*fast, n + 1);
    grow_quietly(*slow, n + 1);
    expect_same_bits(*fast, *slow, s.name);
  }
}

TEST(WorkerPool, EveryPieceRunsOnceForAnyThreadCount) {
  for (int threads : {1, 2, 3, 8}) {
    WorkerPool pool(threads);
    EXPECT_EQ(pool.threads(), threads);
    for (int count : {0, 1, 7, 1000}) {
      std::vector<std::atomic<int>> hits(static_cast<size_t>(count));
      for (auto& h : hits) h = 0;
      pool.run(count, [&](int i) { hits[static_cast<size_t>(i)]++; });
      for (int i = 0; i < count; ++i) ASSERT_EQ(hits[static_cast<size_t>(i)], 1) << threads;
    }
  }
}

}  // namespace
