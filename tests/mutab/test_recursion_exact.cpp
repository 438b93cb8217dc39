/*
 * Checks the recursion that fills the matrix in two independent ways. The first grows two engines
 * with the same rates side by side, one by the fast step and one term by term, and demands
 * identical bits at each length. The second computes the distribution of differing sites by brute
 * force: enumerate places j hits on the sites in every possible way, and differ_after gives the
 * chance that a site with m hits no longer shows its first state.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "mutab/mutabn.h"
#include "tests/mutab/engine_util.h"

using mutabtest::expect_same_bits;
using mutabtest::grow_quietly;
using mutabtest::make_engine;
using mutabtest::RateSetup;

namespace {

std::vector<RateSetup> small_setups() {
  std::vector<double> ascending, with_zeros, wide;
  for (int i = 0; i < 5; ++i) ascending.push_back(std::pow(10.0, i - 4));  // shares near 1
  with_zeros = {0.0, 0.0, 0.3, 0.0, 2.0};
  // The rate 1e3 takes about 0.993 of the total, next to a share near 1e-15.
  wide = {1.0, 1e-12, 5.0, 1e3, 0.7};
  return {{"equal", std::vector<double>(5, 1.0), 0.95f},
          {"ascending", ascending, 0.95f},
          {"zeros", with_zeros, 1.0f / 3},
          {"wide", wide, 1.0f},
          {"transversions", {2.0, 1.0, 3.0, 1.0, 1.0}, 0.0f}};
}

TEST(FastStep, SameBitsAsTermByTermFromTheStart) {
  for (const RateSetup& s : small_setups()) {
    auto fast = make_engine(s.rates, s.tb);
    auto slow = make_engine(s.rates, s.tb, true);
    for (int n = 1; n <= static_cast<int>(s.rates.size()); ++n) {
      grow_quietly(*fast, n);
      grow_quietly(*slow, n);
      // Comparing after each step, not just at the end, shows the first length at which the two
      // part.
      expect_same_bits(*fast, *slow, s.name);
    }
  }
}

// Independent check: exact enumeration over how many of the j hits fall on
// each site (multinomial), and the chance of each site to differ from a
// four-state nucleotide chain (one transition partner, two transversions).
double differ_after(int m, double tb) {
  // State 0 = initial, 1 = its transition partner, 2 and 3 = transversions.
  std::array<double, 4> p = {1, 0, 0, 0};
  const double tv = (1 - tb) / 2;
  const int partner[4] = {1, 0, 3, 2};
  for (int h = 0; h < m; ++h) {
    std::array<double, 4> q = {0, 0, 0, 0};
    for (int s = 0; s < 4; ++s) {
      // With tb = 0.9375, tv is 0.03125. One hit always leaves state 0, so the result is 1; after
      // two hits p[0] = 0.9375^2 + 2 * 0.03125^2 = 0.880859375 and the result is 0.119140625.
      q[partner[s]] += p[s] * tb;
      for (int t = 0; t < 4; ++t)
        if (t != s && t != partner[s]) q[t] += p[s] * tv;
    }
    p = q;
  }
  return 1 - p[0];
}

// Adds into out, so the caller must pass it zeroed with one entry more than there are sites; hits
// needs one entry per site.
void enumerate(const std::vector<double>& share, int j, int site, std::vector<int>& hits,
               double tb, std::vector<long double>& out) {
  const int n = static_cast<int>(share.size());
  // The last site takes the hits that are left, so the counts always add up to the j of the first
  // call.
  if (site == n - 1) {
    hits[site] = j;
    // The multinomial probability in logarithms, with lgamma(x + 1) as log x!. Hits {2, 1} on
    // shares {0.25, 0.75} give 3!/(2! 1!) * 0.0625 * 0.75 = 0.140625.
    long double log_prob = std::lgamma(static_cast<long double>(
        std::accumulate(hits.begin(), hits.end(), 0) + 1));
    for (int s = 0; s < n; ++s) {
      log_prob -= std::lgamma(static_cast<long double>(hits[s] + 1));
      // Without the test, no hits on a site of share 0 would give 0 times minus infinity, which is
      // NaN.
      if (hits[s] > 0) log_prob += hits[s] * std::log(static_cast<long double>(share[s]));
    }
    // Distribution of the number of differing sites for these hit counts.
    std::vector<long double> dist(n + 1, 0.0L);
    dist[0] = 1;
    for (int s = 0; s < n; ++s) {
      const long double a = differ_after(hits[s], tb);
      // k runs downwards so that dist[k - 1] is still the value before this site. For chances 0.5
      // and 1, {1, 0, 0} becomes {0.5, 0.5, 0} and then {0, 0.5, 0.5}.
      for (int k = s + 1; k >= 0; --k)
        dist[k] = dist[k] * (1 - a) + (k > 0 ? dist[k - 1] * a : 0.0L);
    }
    const long double prob = std::exp(log_prob);
    for (int k = 0; k <= n; ++k) out[k] += prob * dist[k];
    return;
  }
  for (int m = 0; m <= j; ++m) {
    hits[site] = m;
    enumerate(share, j - m, site + 1, hits, tb, out);
  }
}

TEST(Recursion, AgreesWithEnumerationOverHitPlacements) {
  // Biases whose (1 - tb) / 2 is exact in single precision, so both sides
  // use the same transversion probability.
  const RateSetup setups[] = {{"one", {2.0}, 0.9375f},
                              {"two unequal", {1.0, 3.0}, 0.9375f},
                              {"three", {1.0, 2.0, 0.5}, 0.75f},
                              {"four", {0.4, 1.0, 2.5, 0.1}, 0.9375f},
                              {"four balanced", {1.0, 1.0, 1.0, 1.0}, 0.5f},
                              {"four transitions", {3.0, 1.0, 2.0, 1.0}, 1.0f},
                              {"four transversions", {1.0, 2.0, 1.0, 1.0}, 0.0f}};
  for (const RateSetup& s : setups) {
    const int n = static_cast<int>(s.rates.size());
    auto e = make_engine(s.rates, s.tb);
    grow_quietly(*e, n);
    double total = 0;
    for (double r : s.rates) total += r;
    std::vector<double> share;
    for (double r : s.rates) share.push_back(r / total);
    // The number of placements limits j: 24 hits on four sites already make 2925.
    for (int j = 0; j <= 24; ++j) {
      std::vector<long double> expected(n + 1, 0.0L);
      std::vector<int> hits(n, 0);
      enumerate(share, j, 0, hits, s.tb, expected);
      for (int k = 0; k <= n; ++k)
        ASSERT_NEAR(e->H.H[k][j], static_cast<double>(expected[k]), 1e-9)
            << s.name << ": k " << k << " j " << j;
    }
  }
}

}  // namespace
