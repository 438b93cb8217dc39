#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "mutab/long_table.h"
#include "mutab/mutabn.h"
#include "tests/mutab/engine_util.h"

namespace {

std::vector<double> alph_for(float tb, int cols) {
  return difference_probabilities(tb, (1 - tb) / 2, cols + 1);
}

// |got - want| within rel of want, or within abs when want is that small.
void expect_close(double got, double want, double rel, double abs, const std::string& where) {
  EXPECT_LE(std::fabs(got - want), std::max(abs, rel * std::fabs(want)))
      << where << ": " << got << " vs " << want;
}

// Independent reference for equal rates: a Markov chain over the hits.  A
// site is in state 0 (its first base), 1 (the transition partner) or 2 (one
// of the two transversions, alike by symmetry); a hit picks one of the n
// sites at random and moves it by the per-hit chain: from 0 or 1 to the other
// of the two w.p. tb and to 2 w.p. 1 - tb; from 2 to 2 w.p. tb (the other
// transversion) and to 0 or 1 w.p. (1 - tb) / 2 each.  The state is the pair
// (n1, n2) of counts; after j hits the differing sites are n1 + n2.
std::vector<std::vector<double>> markov_chain_table(int n, double tb, int cols) {
  std::vector<std::vector<double>> h(static_cast<size_t>(cols),
                                     std::vector<double>(static_cast<size_t>(cols) + 1, 0.0));
  std::map<std::pair<int, int>, double> p{{{0, 0}, 1.0}};
  const double tv = (1 - tb) / 2;
  for (int j = 0; j < cols; ++j) {
    for (const auto& s : p) h[j][s.first.first + s.first.second] += s.second;
    std::map<std::pair<int, int>, double> q;
    for (const auto& s : p) {
      const int n1 = s.first.first, n2 = s.first.second, n0 = n - n1 - n2;
      const double w = s.second;
      if (n0 > 0) {
        q[{n1 + 1, n2}] += w * n0 / n * tb;
        q[{n1, n2 + 1}] += w * n0 / n * (1 - tb);
      }
      if (n1 > 0) {
        q[{n1 - 1, n2}] += w * n1 / n * tb;
        q[{n1 - 1, n2 + 1}] += w * n1 / n * (1 - tb);
      }
      if (n2 > 0) {
        q[{n1, n2}] += w * n2 / n * tb;
        q[{n1, n2 - 1}] += w * n2 / n * tv;      // back to the first base
        q[{n1 + 1, n2 - 1}] += w * n2 / n * tv;  // to its transition partner
      }
    }
    p.swap(q);
  }
  return h;  // h[j][k]
}

TEST(LongTable, EqualRatesMatchAMarkovChainOverSiteStates) {
  struct Case {
    int sites;
    float tb;
    int cols;
  };
  for (const Case& c : {Case{1500, 0.9375f, 50}, Case{1000, 0.5f, 40}, Case{25, 0.75f, 40}}) {
    LongTable lt(std::vector<double>(static_cast<size_t>(c.sites), 1.0), alph_for(c.tb, c.cols),
                 c.cols, 1);
    lt.grow_to(c.sites);
    const auto ref = markov_chain_table(c.sites, static_cast<double>(c.tb), c.cols);
    for (int j = 0; j < c.cols; ++j)
      for (int k = 0; k <= std::min(j, c.sites); ++k)
        expect_close(lt.at(k, j), ref[j][k], 1e-9, 1e-25,
                     "n=" + std::to_string(c.sites) + " k=" + std::to_string(k) +
                         " j=" + std::to_string(j));
  }
}

// Independent reference for any rates (normalised to sum 1): with a Poisson
// number of hits of mean L the sites are independent, site s taking
// Poisson(L r_s) hits and so differing with probability
//   d_s = 1 - (1/4 + exp(-(1 - R) L r_s) / 4 + exp(-(1 + tb) L r_s) / 2),
// R = 2 tb - 1 (the mean of 1 - alph[m] over the Poisson count: the powers
// R^m and (-tb)^m sum to exponentials).  The number of differing sites is
// then the sum of independent Bernoulli(d_s), found by convolution; it must
// equal sum_j e^-L L^j / j! H[k][j].  With L = 15 the hits beyond 99 have a
// chance below 1e-40.
TEST(LongTable, AnyRatesMatchThePoissonMixtureOfIndependentSites) {
  const int n = 1200, cols = 100;
  const double L = 15.0;
  std::mt19937 gen(7);
  std::gamma_distribution<double> gamma(0.4, 1.0);
  std::vector<double> rates(n);
  for (double& r : rates) r = gamma(gen);
  double total = 0.0;
  for (double r : rates) total += r;
  for (const float tb : {0.9375f, 0.25f}) {
    LongTable lt(rates, alph_for(tb, cols), cols, 2);
    lt.grow_to(n);
    const double R = 2.0 * tb - 1.0;
    std::vector<double> dist{1.0};
    for (double r : rates) {
      const double x = L * r / total;
      const double d = 1 - (0.25 + std::exp(-(1 - R) * x) / 4 + std::exp(-(1 + tb) * x) / 2);
      std::vector<double> next(dist.size() + 1, 0.0);
      for (size_t k = 0; k < dist.size(); ++k) {
        next[k] += dist[k] * (1 - d);
        next[k + 1] += dist[k] * d;
      }
      dist.swap(next);
    }
    for (int k = 0; k < 40; ++k) {
      double mix = 0.0, pj = std::exp(-L);
      for (int j = 0; j < cols; ++j, pj *= L / j) mix += pj * lt.at(k, j);
      expect_close(mix, dist[k], 1e-9, 1e-30, "tb=" + std::to_string(tb) + " k=" + std::to_string(k));
    }
  }
}

TEST(LongTable, EveryColumnSumsToOneAndThreadsGiveTheSameBits) {
  const int n = 2500, cols = 150;
  std::vector<double> rates(n);
  for (int i = 0; i < n; ++i) rates[i] = 0.01 + (i % 97) * 0.2;  // shares near 1 early
  LongTable one(rates, alph_for(0.9f, cols), cols, 1), two(rates, alph_for(0.9f, cols), cols, 2);
  for (int size : {1, 2, 700, n}) {
    one.grow_to(size);
    two.grow_to(size);
    for (int j = 0; j < cols; ++j) {
      double sum = 0.0;
      for (int k = 0; k <= j; ++k) {
        sum += one.at(k, j);
        ASSERT_EQ(one.at(k, j), two.at(k, j)) << size << " " << k << " " << j;
      }
      EXPECT_NEAR(sum, 1.0, 1e-12) << "n=" << size << " j=" << j;
    }
  }
}

// The recurrence written out plainly, two matrices and every term over every
// row: for each site, column j of the new matrix is, row by row, the sum over
// m = lo .. hi in ascending order of a(m) H[k-1][j-m] + b(m) H[k][j-m], the
// weights a(m) = w(m) alph[m] and b(m) = w(m) (1 - alph[m]) of the binomial
// w(m) = C(j, m) p^m (1 - p)^(j - m) from its mode outwards while at least
// 1e-30, and entries below 1e-45 at either end of a column set to 0.  Terms
// whose entries are 0 add nothing, so the table must have these bits, whatever
// its order of work and its number of threads.
std::vector<std::vector<double>> plain_recurrence(const std::vector<double>& rates,
                                                  const std::vector<double>& alph, int cols,
                                                  int sites) {
  std::vector<double> lf(static_cast<size_t>(cols) + 1);
  for (int i = 0; i <= cols; ++i) lf[i] = std::lgamma(i + 1.0);
  // h[j][k + 1] = H[k][j], rows -1 .. C.
  std::vector<std::vector<double>> h(static_cast<size_t>(cols),
                                     std::vector<double>(static_cast<size_t>(cols) + 2, 0.0));
  h[0][1] = 1.0;
  double sum = 0.0;
  std::vector<double> wa(static_cast<size_t>(cols)), wb(static_cast<size_t>(cols));
  for (int n = 0; n < sites; ++n) {
    sum += rates[n];
    const double p = n == 0 ? 1.0 : sum == 0.0 ? 0.0 : rates[n] / sum;
    auto next = h;
    for (int j = 0; j < cols; ++j) {
      int lo = 0, hi = 0;
      if (p <= 0.0) {
        wa[0] = alph[0], wb[0] = 1 - alph[0];
      } else if (p >= 1.0) {
        lo = hi = j;
        wa[j] = alph[j], wb[j] = 1 - alph[j];
      } else {
        const int mode = std::min(j, static_cast<int>(std::floor((j + 1) * p)));
        const double w0 = std::exp(lf[j] - lf[mode] - lf[j - mode] + mode * std::log(p) +
                                   (j - mode) * std::log1p(-p));
        const double odds = p / (1 - p);
        lo = hi = mode;
        wa[mode] = w0 * alph[mode], wb[mode] = w0 * (1 - alph[mode]);
        for (double w = w0; lo > 0;) {
          w *= (static_cast<double>(lo) / (j - lo + 1)) / odds;
          if (w < 1e-30) break;
          --lo;
          wa[lo] = w * alph[lo], wb[lo] = w * (1 - alph[lo]);
        }
        for (double w = w0; hi < j;) {
          w *= (static_cast<double>(j - hi) / (hi + 1)) * odds;
          if (w < 1e-30) break;
          ++hi;
          wa[hi] = w * alph[hi], wb[hi] = w * (1 - alph[hi]);
        }
      }
      const int top = std::min(j, n + 1);
      std::vector<double>& out = next[j];
      std::fill(out.begin(), out.end(), 0.0);
      for (int k = 0; k <= top; ++k) {
        double acc = 0.0;
        for (int m = lo; m <= hi; ++m) acc += wa[m] * h[j - m][k] + wb[m] * h[j - m][k + 1];
        out[k + 1] = acc;
      }
      for (int k = 0; k <= top && out[k + 1] < 1e-45; ++k) out[k + 1] = 0.0;
      for (int k = top; k >= 0 && out[k + 1] < 1e-45; --k) out[k + 1] = 0.0;
    }
    h.swap(next);
  }
  return h;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(LongTable, HasTheBitsOfThePlainRecurrenceForAnyThreadCount) {
  // Gamma rates of shape 0.3 (shares near 1 early, a wide spread later), a
  // site of rate 0 and a run of equal rates; column counts that are not
  // multiples of the columns computed together, nor of the rows of a vector.
  std::mt19937 gen(11);
  std::gamma_distribution<double> gamma(0.3, 1.0);
  std::vector<double> rates(520);
  for (double& r : rates) r = gamma(gen);
  rates[3] = 0.0;
  for (int i = 200; i < 230; ++i) rates[i] = 1.0;
  for (const LongTableKernel kernel :
       {LongTableKernel::avx512, LongTableKernel::avx2, LongTableKernel::plain}) {
    if (!use_long_table_kernel(kernel)) continue;  // not on this processor
    for (const int cols : {123, 38}) {
      const auto alph = alph_for(0.95f, cols);
      for (const int threads : {1, 2, 3}) {
        LongTable lt(rates, alph, cols, threads);
        for (const int size : {1, 40, 41, 520}) {
          lt.grow_to(size);
          const auto ref = plain_recurrence(rates, alph, cols, size);
          int differ = 0;
          for (int j = 0; j < cols; ++j)
            for (int k = 0; k <= cols; ++k)
              if (!same_bits(lt.at(k, j), k <= j ? ref[j][k + 1] : 0.0) && differ++ < 5)
                ADD_FAILURE() << "kernel " << static_cast<int>(kernel) << " cols " << cols
                              << " threads " << threads << " sites " << size << " H[" << k << "]["
                              << j << "] = " << lt.at(k, j) << " vs " << ref[j][k + 1];
        }
      }
    }
  }
  use_long_table_kernel(LongTableKernel::best);
}

// Short tables: the dialogue's engine (columns below 300, where it keeps every
// term) and the fixed-column computation agree to rounding.
TEST(LongTable, AgreesWithTheEngineOfShortTables) {
  std::vector<double> rates = {1.0, 0.0, 3.5, 1e-6, 2.0};
  for (int i = 0; i < 150; ++i) rates.push_back(0.1 + (i * 37 % 11));
  const int n = static_cast<int>(rates.size()), cols = 250;
  auto engine = mutabtest::make_engine(rates, 0.95f);
  mutabtest::grow_quietly(*engine, n);
  std::vector<double> alph(engine->alph, engine->alph + cols + 1);
  EXPECT_EQ(alph, alph_for(0.95f, cols));
  LongTable lt(rates, alph, cols, 2);
  lt.grow_to(n);
  for (int j = 0; j < cols; ++j)
    for (int k = 0; k <= std::min(j, n); ++k)
      expect_close(lt.at(k, j), engine->H.H[k][j], 1e-9, 1e-29,
                   "k=" + std::to_string(k) + " j=" + std::to_string(j));
}

TEST(LongTable, RowsStopAtTheLastReachableHitCount) {
  EXPECT_EQ(long_table_last_row(16569, 1000), 999);
  EXPECT_EQ(long_table_last_row(959, 1000), 959);
  EXPECT_EQ(long_table_last_row(960, 960), 959);
  EXPECT_EQ(long_table_last_row(1500, 4000), 1500);
  EXPECT_EQ(long_table_last_row(41, 41), 41);  // short tables keep every row
  EXPECT_EQ(default_hit_columns(16569), 1000);
  EXPECT_EQ(default_hit_columns(241), 301);
}

// The tail share: for D(j) = j (no multiple hits) and a sample mean of mu,
// geometric hit counts of mean mu have P(J >= C) = (mu / (1 + mu))^C.
TEST(LongTable, HitTailOfGeometricCounts) {
  std::vector<double> d(1000);
  for (int j = 0; j < 1000; ++j) d[j] = j;
  // With D(j) = j up to 999 and 999 beyond, the solved mean is a little
  // above the sample's.
  const HitTail t = hit_tail(d, 80.0, 1e-4);
  EXPECT_NEAR(t.mean_hits, 80.0, 1e-3);
  EXPECT_NEAR(t.share_beyond, std::pow(80.0 / 81.0, 1000), 1e-9);
  EXPECT_NEAR(t.hits_needed, std::ceil(std::log(1e-4) / std::log(80.0 / 81.0)), 1);
  const HitTail far = hit_tail(d, 2000.0, 1e-4);
  EXPECT_EQ(far.share_beyond, 1.0);
  EXPECT_GT(far.hits_needed, 1000);
}

}  // namespace
