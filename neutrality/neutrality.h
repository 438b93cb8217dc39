#ifndef NEUTRALITY_NEUTRALITY_H
#define NEUTRALITY_NEUTRALITY_H

// Diversity with standard deviations, neutrality tests, and their P-values
// from coalescent simulations of the standard neutral model (constant size,
// infinite sites, no recombination).
//
// The library knows nothing of alignments: it works on a site summary
// (Sites), which the caller builds from sequences or which the simulator
// makes from a genealogy.

#include <cstdint>
#include <vector>

namespace neutrality {

// a1 = sum_{i=1}^{n-1} 1/i and a2 = sum_{i=1}^{n-1} 1/i^2.
double harmonic1(std::size_t n);
double harmonic2(std::size_t n);

// A value with its standard deviation.
struct Estimate {
  double value = 0;
  double sd = 0;
};

// Nei (1987, eq. 8.4 and 8.12): H = n/(n-1) (1 - sum p_i^2) and
//   V(H) = 2/(n(n-1)) [2(n-2)(sum p^3 - (sum p^2)^2) + sum p^2 - (sum p^2)^2].
// counts: sequences of each haplotype.
Estimate haplotype_diversity(const std::vector<std::size_t>& counts);

// Tajima (1993): the mean number of pairwise differences k has
//   V(k) = (n+1)/(3(n-1)) k + 2(n^2+n+3)/(9n(n-1)) k^2;
// theta_pi = k with the same variance.
Estimate mean_differences(double k, std::size_t n);
// Nucleotide diversity pi over L sites (Nei 1987, eq. 10.7; Tajima 1993):
//   V(pi) = (n+1)/(3(n-1)L) pi + 2(n^2+n+3)/(9n(n-1)) pi^2.
Estimate nucleotide_diversity(double pi, std::size_t n, std::size_t sites);
// Watterson (1975): theta_S = S/a1, V = theta/a1 + a2 theta^2 / a1^2.
Estimate theta_s(std::size_t segregating, std::size_t n);

// What the tests need of a sample: per segregating site, the number of
// sequences that carry the rarer-or-derived state (any of the two will do:
// the tests below are folded).  Sites with more than two states have no
// place here.
struct Sites {
  std::size_t n = 0;                   // sequences
  std::vector<std::uint32_t> carriers;  // per segregating site, 1 ... n-1
  std::size_t haplotypes = 0;          // distinct sequences over these sites
  std::vector<std::uint32_t> singletons_of;  // per sequence: sites where it alone has its state
};

// The values of the five tests; a test that cannot be computed (fewer than
// four sequences, no segregating site, a zero variance) is NaN.
struct Tests {
  std::size_t segregating = 0;
  std::size_t singletons = 0;   // sites where one state is carried by one sequence
  double k = 0;                 // mean pairwise differences
  double tajima_d = 0;
  double fu_fs = 0;             // +infinity when S' = 1 (a single haplotype)
  double fu_li_d_star = 0;
  double fu_li_f_star = 0;
  double r2 = 0;
};

// Constants of the tests for one sample size (n >= 4; zero otherwise).
struct TestConstants {
  double n, a1, a2, a1_next;
  double e1, e2;          // Tajima's D
  double ud, vd, uf, vf;  // Fu and Li's D* and F*
};

// What the tests of samples of n need, computed once per n (O(n^2)): the
// constants above and the log of the unsigned Stirling numbers of the first
// kind |s(n, k)|, k = 0 ... n, for the Ewens sampling formula.
class EwensTable {
 public:
  // threads >= 2: the constants and the Stirling numbers side by side (the
  // same values).
  explicit EwensTable(std::size_t n, unsigned threads = 1);
  std::size_t n() const { return n_; }
  // ln P(K >= k) and ln P(K < k) for the number of alleles K of a sample of
  // n under the Ewens sampling formula with parameter theta.
  void log_tails(double theta, std::size_t k, double& log_upper, double& log_lower) const;
  const TestConstants& constants() const { return constants_; }

 private:
  std::size_t n_;
  std::vector<double> log_stirling_;  // index k
  TestConstants constants_;
};

// Fu (1997): S' = P(K >= k_obs | theta), Fs = ln(S' / (1 - S')).  Both tails
// are summed in logarithms, so that neither S' nor 1 - S' loses its digits
// for large n or extreme values.
double fu_fs(const EwensTable& table, double theta, std::size_t haplotypes);

// Tajima (1989) D, Fu (1997) Fs at theta = k, Fu and Li (1993) D* and F*
// with the variances as corrected by Simonsen et al. (1995), Ramos-Onsins and
// Rozas (2002) R2.
Tests compute_tests(const Sites& sites, const EwensTable& table);
// The same without Fs (left NaN), for simulations that do not need it.
Tests compute_tests_without_fs(const Sites& sites, const EwensTable& table);

// Coalescent P-values.  Replicate r draws from its own stream, made from the
// seed and r: the result is the same for any number of threads.
struct PValueSettings {
  std::size_t simulations = 1000;
  std::uint64_t seed = 1;
  unsigned threads = 0;  // 0: every core
};

struct PValues {
  // Share of simulations whose statistic is <= the observed one (NaN when
  // the observed value is NaN).
  double tajima_d = 0, fu_fs = 0, fu_li_d_star = 0, fu_li_f_star = 0, r2 = 0;
  std::size_t simulations = 0;
};

// All five are compared with genealogies that carry exactly the observed S
// (Hudson 1993; Ramos-Onsins and Rozas 2002).  Simulating Fs at theta =
// observed k instead (Fu 1997) rejects about 9% of neutral samples at the 5%
// level (n = 20, theta = 5): the estimate of theta varies too much.  A test
// that is NaN, or an Fs of +infinity, gets a NaN P-value.
PValues coalescent_p_values(const Sites& observed, const Tests& tests, const EwensTable& table,
                            const PValueSettings& settings);

// Simulation of one sample under the standard neutral model.
class Rng {
 public:
  explicit Rng(std::uint64_t seed);
  std::uint64_t next();
  double uniform();  // in (0, 1)
 private:
  std::uint64_t s_[4];
};
// The stream of replicate r of a run with the given seed (stream is one of
// a few fixed tags, so that different uses do not share draws).
Rng replicate_rng(std::uint64_t seed, std::uint64_t stream, std::uint64_t r);

// A sample of n with exactly `segregating` mutations placed on the branches
// in proportion to their lengths.
Sites simulate_fixed_s(std::size_t n, std::size_t segregating, Rng& rng);
// A sample of n with mutations at rate theta/2 per lineage (time in units
// where a pair coalesces at rate 1), so that E[S] = theta a1.
Sites simulate_theta(std::size_t n, double theta, Rng& rng);

}  // namespace neutrality

#endif
