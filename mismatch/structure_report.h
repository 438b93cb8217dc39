#ifndef MISMATCH_STRUCTURE_REPORT_H
#define MISMATCH_STRUCTURE_REPORT_H

// mismatch --amova: the analysis of molecular variance of the groups (and
// regions), the pairwise Phi_ST, and their texts (console block, the two
// tables, the JSON section).  The front end calls these; nothing here prints.

#include <cstdint>
#include <string>
#include <vector>

#include "mismatch/distance.h"
#include "mismatch/mismatch.h"

namespace mismatch {

struct StructureSettings {
  bool amova = false;
  std::string regions;  // empty: two levels
  std::size_t permutations = 10000;
  DistanceKind distance = DistanceKind::Differences;
};

// Checks the words of the options (--permutations, --distance) and their
// combinations; the empty string when they can be used, otherwise the
// message.  given_*: whether the option was on the command line.
std::string check_structure_options(StructureSettings& s, bool given_amova, bool given_regions,
                                    bool given_permutations, const std::string& permutations,
                                    bool given_distance, const std::string& distance,
                                    bool groups_given, const AnalysisOptions& analysis);

// The regions file: two columns, group and region (blanks or a tab between;
// empty lines and lines starting with '#' skipped).  Returns the region of
// each of groups, in their order; a group without a line, a group given
// twice or a line of other than two columns is an InputError naming the file
// and the line.  Lines of groups not in the run are left out with a note.
std::vector<std::string> parse_regions(const std::string& text, const std::string& path,
                                       const std::vector<std::string>& groups,
                                       std::vector<std::string>& notes);

struct StructureGroup {
  std::string name;
  std::vector<std::size_t> members;  // alignment rows
};

struct StructureReport {
  std::string console;             // the block printed after the groups
  std::string amova_tsv;           // PREFIX_amova.tsv
  std::string pairwise_tsv;        // PREFIX_pairwise.tsv
  std::string json;                // the "structure" section of --json (an object)
  std::vector<std::string> notes;  // printed before the analysis (e.g. unused region lines)
};

// Reads the regions file when one is given, computes the distances and both
// analyses.  Throws InputError for an unusable regions file, a design the
// AMOVA cannot take, or distances that cannot be computed.
StructureReport structure_report(const Alignment& alignment,
                                 const std::vector<StructureGroup>& groups,
                                 const StructureSettings& settings, const AnalysisOptions& analysis,
                                 std::uint64_t seed, std::uint64_t max_input_bytes,
                                 const std::string& prefix);

}  // namespace mismatch

#endif
