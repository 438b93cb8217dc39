#ifndef MISMATCH_DISTANCE_H
#define MISMATCH_DISTANCE_H

// Distances between the sequences of an alignment, for the analysis of
// molecular variance.

#include <string>
#include <vector>

#include "mismatch/mismatch.h"
#include "structure/amova.h"

namespace mismatch {

enum class DistanceKind {
  Differences,  // sites where the two differ, over the sites where both have data
  Tn93,         // Tamura and Nei (1993), as ape's dist.dna(model = "TN93")
};

// The name on the command line and in the outputs ("differences", "tn93").
std::string distance_name(DistanceKind kind);

struct Distances {
  structure::DistanceMatrix matrix;           // in the order of members
  double base_frequencies[4] = {0, 0, 0, 0};  // A, C, G, T (TN93 only)
};

// The distance between every two of the members (rows of the alignment).
// Missing data and deletion as options say: pairwise deletion counts each
// pair over the sites where both have data; complete deletion keeps the
// columns where every member has data.  TN93 takes A, C, G and T only (a
// gap is missing data; the caller refuses gaps as a state), with the base
// frequencies of the members over the sites used.  Throws InputError when a
// pair shares no site, or when its TN93 distance is not defined (a logarithm
// of a value at or below 0: too many differences for the model).
Distances distance_matrix(const Alignment& alignment, const std::vector<std::size_t>& members,
                          const AnalysisOptions& options, DistanceKind kind);

}  // namespace mismatch

#endif
