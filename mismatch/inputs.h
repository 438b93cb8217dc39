#ifndef MISMATCH_INPUTS_H
#define MISMATCH_INPUTS_H

// The inputs of mismatch besides one alignment: a table of haplotype
// frequencies, variant calls (VCF/BCF) against a reference, the columns kept
// or masked, and subsamples of a group.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "mismatch/mismatch.h"

namespace mismatch {

// Sites, 1-based and inclusive.
struct SiteRange {
  std::uint64_t first = 0, last = 0;
};

// "1-100,250,300-400": single sites or FIRST-LAST, separated by commas;
// what names the option in messages.  Throws InputError.
std::vector<SiteRange> parse_ranges(const std::string& text, const std::string& what);
// A BED file: CHROM START END per line (0-based, END excluded); "track",
// "browser" and '#' lines skipped.  Only lines whose CHROM is chrom are taken
// when chrom is not empty.  Throws InputError.
std::vector<SiteRange> read_bed(const std::string& path, const std::string& chrom,
                                std::uint64_t max_bytes);

// --sites and --mask.
struct SiteSelection {
  std::string sites;  // as given (empty: every site)
  std::string mask;   // as given (empty: none)
  std::vector<SiteRange> keep, masked;
  bool any() const { return !sites.empty() || !mask.empty(); }
};
// Keeps the columns in selection.keep (all when sites is empty) and not in
// selection.masked; column c stands for site first_site + c (1 for an
// alignment; the region's start for variant calls).  Returns the columns
// before the cut.  Throws InputError when no column is left.
std::size_t select_columns(Alignment& alignment, const SiteSelection& selection,
                           std::uint64_t first_site);
// For the console and the stats file: "sites 1-100 (--sites), mask 5-9 (--mask): 95 of 100 columns kept".
std::string selection_description(const SiteSelection& selection, std::size_t before,
                                  std::size_t after);

// Haplotypes and their counts, expanded to one sequence per individual:
// for each group (column of the table) in order, each haplotype (row) in
// order, as many copies as its count, named HAPLOTYPE_GROUP_k (k = 1 ...).
// With one count column the sample is not split into groups (grouped false).
struct HaplotypeInput {
  Alignment alignment;
  std::vector<Group> groups;
  bool grouped = false;
  std::size_t haplotypes = 0;
};
// The counts table: tab-separated; a header line whose first cell names the
// haplotype column and whose other cells are group names, then one line per
// haplotype: its name (as in the FASTA) and a whole count per group.  Every
// haplotype counted must be in the sequences; a sequence not in the table is
// an error too (so that a misspelt name cannot drop individuals).
// The expansion is refused when it would hold more than max_bytes cells
// (individuals x columns: --max-input-size), before it is made.
HaplotypeInput expand_haplotypes(const Alignment& haplotypes, const std::string& table_text,
                                 const std::string& table_name,
                                 std::uint64_t max_bytes = kDefaultMaxInputBytes);

// Variant calls.
struct VcfOptions {
  std::string reference;       // FASTA of the reference sequence
  std::string region;          // CHROM[:START-END], empty: the whole contig
  bool haploid_calls = false;  // diploid calls read as haploid (heterozygous: missing)
};
struct VcfSummary {
  std::string chrom;
  std::uint64_t first_site = 1;  // reference site of column 0
  std::uint64_t last_site = 0;   // reference site of the last column
  std::size_t samples = 0;
  std::size_t records = 0;       // records in the region
  std::size_t snv_records = 0;   // records whose alleles are all of one length
  std::size_t indel_records = 0; // insertions and deletions: counted, and left out
  std::size_t other_records = 0; // symbolic alleles: the calls are missing data
  std::size_t heterozygous_missing = 0;  // --haploid-calls: heterozygous calls made missing
  bool diploid = false;          // two sequences per sample
  bool indexed = false;          // the region was read through the file's index
};
// Whether the file looks like variant calls (a VCF header or BCF magic,
// plain or compressed).
bool looks_like_vcf(const std::string& path);
// One sequence per haploid sample, two per phased diploid sample (NAME_1,
// NAME_2): the reference where the file has no record, the called allele
// where it has one, missing data for a missing call.  Throws InputError.
Alignment read_vcf(const std::string& path, const VcfOptions& options, VcfSummary& summary,
                   std::uint64_t max_bytes);
std::string vcf_description(const VcfSummary& summary);

// n of the members drawn without replacement (in their original order).
std::vector<std::size_t> draw_subsample(const std::vector<std::size_t>& members, std::size_t n,
                                        std::mt19937_64& rng);

// The mean and the 2.5% and 97.5% quantiles of the finite values (quantiles
// interpolated between order statistics: position (count - 1) p, R's
// default); NaN when no value is finite.
struct Spread {
  double mean = 0, low = 0, high = 0;
  std::size_t finite = 0;
};
Spread spread_of(std::vector<double> values);

}  // namespace mismatch

#endif
