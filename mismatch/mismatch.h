#ifndef MISMATCH_MISMATCH_H
#define MISMATCH_MISMATCH_H

// mismatch: from a DNA alignment to the mismatch distribution, the sample
// statistics, moment starting values and a taufit input file.
//
// The steps, each usable on its own:
//   read_alignment   a file (FASTA, PHYLIP, NEXUS, Clustal; gzip or plain)
//   read_groups      a two-column table sequence name -> group
//   analyse          pairwise differences of a set of sequences
//   moment_estimates starting values after Rogers (1995)
//   taufit_input     the text of a taufit input file
// run_cli is the whole program (main only calls it).

#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

namespace mismatch {

// Any input that cannot be used: the message names the file, the line when
// there is one, and what was expected.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Format {
  Detect,                   // from the content: '>', '#NEXUS', 'CLUSTAL' or a PHYLIP header
  Fasta,
  Phylip,                   // relaxed names, sequential
  PhylipInterleaved,        // relaxed names, interleaved
  PhylipStrict,             // names of exactly 10 characters, sequential
  PhylipStrictInterleaved,  // names of exactly 10 characters, interleaved
  Nexus,
  Clustal,
};

// The name used on the command line ("fasta", "phylip-strict-interleaved", ...).
std::string format_name(Format f);
// The format of a command-line name; false when the name is unknown.
bool parse_format(const std::string& name, Format& out);
// For messages: "FASTA", "relaxed interleaved PHYLIP", ...
std::string format_description(Format f);

// One character per site: a base, a gap, or missing data (IUPAC ambiguity
// codes, N, ? and the NEXUS missing symbol).
enum Site : std::uint8_t { kA = 0, kC = 1, kG = 2, kT = 3, kGap = 4, kMissing = 5 };

struct Alignment {
  std::vector<std::string> names;  // as the file gives them (FASTA: the header up to its first blank)
  std::vector<std::vector<std::uint8_t>> rows;  // Site codes, all of the same length
  Format format = Format::Detect;  // the format the file was read as
  std::size_t columns() const { return rows.empty() ? 0 : rows.front().size(); }
};

// Inputs larger than this (after decompression) are refused unless a
// larger limit is given (--max-input-size): a file that claims or inflates
// to gigabytes ends with a message instead of exhausting the memory.
constexpr std::uint64_t kDefaultMaxInputBytes = std::uint64_t{256} << 20;

// Reads path (gzip-compressed or plain), a regular file of at most
// max_bytes once decompressed, on up to `threads` threads (0: every core;
// the same alignment).  Throws InputError.
Alignment read_alignment(const std::string& path, Format format,
                         std::uint64_t max_bytes = kDefaultMaxInputBytes, unsigned threads = 1);
// Reads text already in memory; file_name is used in messages only.  A
// UTF-8 byte-order mark at the start is skipped; any other byte that is
// not printable ASCII, a tab or a line end is refused with its line and
// column, and PHYLIP and NEXUS dimensions that the text cannot hold are
// refused before anything is allocated for them.
Alignment parse_alignment(std::string text, Format format, const std::string& file_name);

// Reads a regular file of at most max_bytes whole (gzip-compressed or
// plain); what names it in messages ("the groups file").  Throws InputError.
std::string read_bounded_file(const std::string& path, std::uint64_t max_bytes, const std::string& what);

struct Group {
  std::string name;
  std::vector<std::size_t> members;  // row indices of the alignment, in alignment order
};

// Reads a two-column table (sequence name, group name; blanks or tabs
// between; empty lines and lines starting with '#' skipped).  Groups come in
// the order of their first line.  A name matches a sequence exactly or with
// '_' and ' ' taken as equal (NEXUS turns underscores into blanks).  A name
// that is not in the alignment, or that is listed twice, is an error.
// unassigned receives the sequences that no line names.
std::vector<Group> read_groups(const std::string& path, const Alignment& alignment,
                               std::vector<std::string>& unassigned,
                               std::uint64_t max_bytes = kDefaultMaxInputBytes);
std::vector<Group> parse_groups(const std::string& text, const std::string& file_name,
                                const Alignment& alignment, std::vector<std::string>& unassigned);

enum class GapMode { Missing, State };
enum class Deletion { Pairwise, Complete };
// How a missing site counts when haplotypes are told apart: it matches any
// base (default; see haplotype_classes), or it is a character of its own
// (--haplotypes-missing distinct, the counting of earlier versions).
enum class MissingInHaplotypes { Match, Distinct };

struct AnalysisOptions {
  GapMode gaps = GapMode::Missing;
  // With gaps a state, the gaps (and missing data) at either end of a row
  // are still missing data: a partial sequence's unread ends are no
  // differences.  true counts them as gaps too (--terminal-gaps state).
  bool terminal_gaps_are_states = false;
  Deletion deletion = Deletion::Pairwise;
  MissingInHaplotypes haplotypes_missing = MissingInHaplotypes::Match;
  unsigned threads = 0;  // 0: every core
  // The portable packing and pair counting even where the processor has
  // AVX-512 (tests compare the two; the counts are the same).
  bool portable_pair_count = false;
};

// The haplotype of each member (classes numbered from 0) over the given
// columns.  Under MissingInHaplotypes::Match a sequence with missing sites
// joins a haplotype it agrees with wherever both have data: the complete
// sequences form haplotypes first, then the others join, fewest missing sites
// first, the compatible haplotype with the most members so far (ties: the one
// founded first), founding one when none agrees; a haplotype's missing sites
// take the first base a member gives them.  The rows are read on up to
// `threads` threads (the same classes).
std::vector<std::size_t> haplotype_classes(const Alignment& alignment,
                                           const std::vector<std::size_t>& members,
                                           const std::vector<std::size_t>& columns, GapMode gaps,
                                           MissingInHaplotypes rule, unsigned threads = 1);

struct SampleStatistics {
  std::size_t sequences = 0;
  std::size_t columns = 0;        // columns of the alignment
  std::size_t sites_used = 0;     // complete deletion: columns kept; pairwise: columns with data in two or more sequences
  std::size_t segregating_sites = 0;  // sites used with two or more states
  std::size_t haplotypes = 0;     // haplotypes over the sites used (haplotype_classes)
  std::vector<std::size_t> haplotype_sizes;  // members of each, in the classes' order
  std::uint64_t pairs = 0;        // pairs counted in the distribution
  std::uint64_t pairs_without_shared_sites = 0;  // pairs left out: no site where both have data
  std::vector<std::uint64_t> distribution;  // distribution[k] = pairs differing at k sites
  double mean = 0;                // mean number of pairwise differences
  double variance = 0;            // variance of the distribution (divisor: pairs)
  double nucleotide_diversity = 0;  // mean over pairs of differences / sites compared
};

// Pairwise differences among the given rows.  The result does not depend on
// the number of threads.
SampleStatistics analyse(const Alignment& alignment, const std::vector<std::size_t>& members,
                         const AnalysisOptions& options);

struct StartValues {
  bool formed = false;  // false: why says what went wrong; the values are not usable
  std::string why;
  double tau = 0, theta0 = 0, theta1 = 0;
};

// Rogers (1995): with theta1 taken as infinite, the mismatch distribution has
// mean m = tau + theta0 and variance v = theta0 + theta0^2 + tau, so
//   theta0 = sqrt(v - m),  tau = m - theta0.
// theta1 is set high: theta1_start when above 0, otherwise max(50, 10 theta0).
StartValues moment_estimates(double mean, double variance, double theta1_start = 0);

struct ModelSettings {
  int model = 5;          // 2, 3, 4 or 5
  double alpha = 0.25;    // model 5
  long m1 = 0, m2 = 0, m3 = 0;  // models 2 (m1), 3 (m1, m2), 4 (m1, m2, m3)
  double r = 0;           // models 2, 3
  double r1 = 0, r2 = 0;  // model 4
};

// taufit reads at most this many count lines (classes 0 ... 98) with the
// tables mutab makes by default for up to 959 sites.
constexpr std::size_t kMaxCountLines = 99;

// Whether taufit can fit a distribution of `lines` count lines (0 ...
// lines - 1 differences) with this model and length, and the tables it then
// needs.  taufit takes up to 99 lines with the four-rate model, 199 with the
// two- and three-rate models, and with the n-rate model as many as its
// table has hit columns, up to 999 (mutab --hits); mutab makes tables of up
// to 20000 sites.
struct TableNeeds {
  std::string why;        // empty when the input can be written
  bool no_model = false;  // no model of taufit can hold the sample
  int hits = 0;           // model 5: the --hits its table needs (0: the default)
};
// A sample of more than 2147483647 pairs (65536 sequences and more) is
// refused too: taufit sums its counts in an int.
TableNeeds table_needs(const ModelSettings& settings, std::size_t length, std::size_t lines,
                       std::uint64_t pairs = 0);
// The mutab arguments for the tables, after the usual ones: --hits when the
// default columns are too few, and for a table of more than 959 sites the
// sample's mean differences, so that mutab warns when its hit columns may
// not be enough.
std::string mutab_extra_arguments(const TableNeeds& needs, std::size_t length, double mean);

// The table list: a header line "table<TAB>mutab_arguments", then one line
// per table taufit opens (in the order it opens them) with the mutab
// arguments that make that table alone, the extras above included; the
// transition bias is the caller's to add.
std::string table_list(const ModelSettings& settings, std::size_t length, const TableNeeds& needs,
                       double mean);

// The H-table files taufit will open for this model and length.
std::vector<std::string> tables_needed(const ModelSettings& settings, std::size_t length);
// Checks the settings against the length (m2 = L - m1 > 0 for model 2,
// m3 = L - m1 - m2 > 0 for model 3, every count and ratio above 0); the
// empty string when they can be used, otherwise what is wrong.
std::string check_settings(const ModelSettings& settings, std::size_t length);
// The complete input file: the model's header lines, the starting values
// "tau theta0 theta1" separated by single blanks, one count per line.
std::string taufit_input(const ModelSettings& settings, std::size_t length,
                         const StartValues& start, const std::vector<std::uint64_t>& distribution);

// Diversity with standard deviations and the neutrality tests of one sample.
//
// Sites: the diversity (S, haplotypes, mean differences, nucleotide
// diversity and their standard deviations, theta_S, theta_pi) is that of
// analyse, on its sites used (pairwise deletion unless asked otherwise, a
// missing site a character of its own for haplotypes).  The tests need
// complete data under infinite sites: they use the "test sites", the columns
// where every sequence of the sample has data and that show at most two
// states; the columns left out for each reason are counted.
struct NeutralitySettings {
  std::size_t simulations = 1000;
  std::uint64_t seed = 0;
  bool seed_given = false;  // false: seed was drawn by the program
  unsigned threads = 0;     // 0: every core
};

struct NeutralityResult {
  std::size_t sequences = 0;
  double haplotype_diversity = 0, haplotype_diversity_sd = 0;
  double mean_differences_sd = 0, nucleotide_diversity_sd = 0;
  double theta_s = 0, theta_s_sd = 0, theta_pi = 0, theta_pi_sd = 0;
  std::size_t test_sites = 0;           // complete, at most two states
  std::size_t left_out_missing = 0;     // columns where a sequence lacks data
  std::size_t left_out_states = 0;      // complete columns with three or more states
  std::size_t test_segregating = 0, test_haplotypes = 0, test_singletons = 0;
  double test_mean_differences = 0;
  double tajima_d = 0, fu_fs = 0, fu_li_d_star = 0, fu_li_f_star = 0, r2 = 0;  // NaN: not computed
  double tajima_d_p = 0, fu_fs_p = 0, fu_li_d_star_p = 0, fu_li_f_star_p = 0, r2_p = 0;
  std::size_t simulations = 0;
  std::uint64_t seed = 0;
  std::string conditioned_on;
};

NeutralityResult neutrality_of(const Alignment& alignment, const std::vector<std::size_t>& members,
                               const AnalysisOptions& options, const SampleStatistics& st,
                               const NeutralitySettings& settings);

// The lines added at the end of NAME_stats.xl (key, tab, value).
std::string neutrality_stats_lines(const NeutralityResult& r);
// The lines of the console report.
std::string neutrality_console(const NeutralityResult& r);
// The header and one row of NAME_groups.tsv.
std::string neutrality_tsv_header();
std::string neutrality_tsv_row(const std::string& group, const SampleStatistics& st,
                               const NeutralityResult& r);

struct SampleReport {
  std::string name;  // the sample's file name base
  std::string group;  // empty without groups
  SampleStatistics statistics;
  NeutralityResult neutrality;
  // --subsample N --repeats R: each statistic over the draws, as rows
  // {statistic, mean, 2.5% quantile, 97.5% quantile, draws with a value}
  // (empty without; NaN: no value).
  struct Spread {
    std::string statistic;
    double mean, low, high;
    std::size_t draws;
  };
  std::vector<Spread> subsamples;
};
// The --json document of a run; structure, when not empty, the JSON object
// of the analysis between groups (mismatch --amova), added as "structure";
// input: what else named the input (counts, reference, region, sites, mask,
// subsample), written as the object "input" when not empty.
std::string result_json(const std::string& alignment, const AnalysisOptions& options,
                        const std::vector<SampleReport>& samples,
                        const std::string& structure = "",
                        const std::vector<std::pair<std::string, std::string>>& input = {});

// The whole program: arguments as main gets them.  Returns the exit status
// (0 all written, 1 input error, 2 bad arguments, 3 a taufit input file could
// not be written: the reason is printed).
int run_cli(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace mismatch

#endif
