#ifndef STRUCTURE_AMOVA_H
#define STRUCTURE_AMOVA_H

// Analysis of molecular variance (Excoffier, Smouse and Quattro 1992) on a
// matrix of distances between sequences, its permutation tests, and the
// pairwise Phi_ST between groups.
//
// The library knows nothing of alignments: it takes the distances (squared
// Euclidean in the sense of the paper: the number of differences, or any
// other distance between two sequences) and the sequences' groups, and
// returns the tables.  It neither prints nor ends the program; a design it
// cannot analyse comes back with `error` set.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/status.h"

namespace structure {

// n x n, symmetric, zero diagonal, row-major.
struct DistanceMatrix {
  std::size_t n = 0;
  std::vector<double> d;
  double at(std::size_t i, std::size_t j) const { return d[i * n + j]; }
};

// Which group each sequence belongs to (0 ... groups - 1), and for the
// three-level analysis which region each group belongs to (empty: two
// levels).
struct Design {
  std::vector<std::size_t> group_of;
  std::size_t groups = 0;
  std::vector<std::size_t> region_of_group;
  std::size_t regions = 0;
};

struct PermutationSettings {
  std::size_t permutations = 10000;  // 0: no tests
  std::uint64_t seed = 0;
  unsigned threads = 0;  // 0: every core; the results do not depend on it
};

// One source of variation.  P-values are (1 + permutations at least as
// extreme) / (permutations + 1); NaN when not tested.
struct Component {
  std::string source;  // "among groups", "among regions", ..., "total"
  long df = 0;
  double ss = 0;      // sum of squared deviations (SSD)
  double ms = 0;      // SSD / df
  double sigma2 = 0;  // variance component (NaN for the total's row: it is the sum)
  double percent = 0;
  double sigma2_p = 0;
  std::string phi_name;  // empty when no Phi statistic belongs to this row
  double phi = 0, phi_p = 0;
};

struct AmovaResult {
  status error;  // ok when the analysis could be done; else bad_input and why
  int levels = 2;
  std::vector<Component> rows;  // the sources, then "total"
  // Coefficients of the expected mean squares: two levels n0 (coefficient[0]);
  // three levels n, n', n'' of Excoffier et al. (1992, Table 1).
  std::vector<double> coefficients;
  double sigma2_total = 0;
  std::size_t permutations = 0;
  // What each test permutes, for the reader of the table.
  std::vector<std::string> permutation_notes;
};

// Two levels (design.region_of_group empty): among and within groups, Phi_ST.
// Three levels: among regions, among groups within regions, within groups;
// Phi_CT, Phi_SC, Phi_ST.
//
// Permutation tests (Excoffier et al. 1992):
//   within-group component and Phi_ST: sequences permuted among all groups
//     (the within component is extreme when small, the others when large);
//   among groups within regions and Phi_SC: sequences permuted among the
//     groups of their region;
//   among regions and Phi_CT: whole groups permuted among regions.
AmovaResult amova(const DistanceMatrix& distances, const Design& design,
                  const PermutationSettings& settings);

// Two groups against each other: Phi_ST of the two-level analysis of the two
// alone with its permutation P, and the mean distances between and within.
struct PairResult {
  std::size_t a = 0, b = 0;        // group indices, a < b
  double phi_st = 0, p_value = 0;  // NaN when not defined / not tested
  double mean_between = 0;         // mean over the n_a n_b pairs across
  double mean_within_a = 0;        // mean over pairs within (NaN for one sequence)
  double mean_within_b = 0;
  double corrected = 0;  // between minus the mean of the two within
};

struct PairwiseResult {
  status error;  // ok when the pairs could be compared; else bad_input and why
  std::vector<PairResult> pairs;  // (0,1), (0,2), ..., (1,2), ...
  std::size_t permutations = 0;
};

PairwiseResult pairwise(const DistanceMatrix& distances, const Design& design,
                        const PermutationSettings& settings);

}  // namespace structure

#endif
