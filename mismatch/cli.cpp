// The mismatch command line: options, the run over the sample or its groups,
// the output files.

#include <unistd.h>

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <ostream>
#include <set>
#include <sstream>

#include "common/rate_models.h"
#include "common/version.h"
#include "common/signal_cleanup.h"
#include "mismatch/inputs.h"
#include "mismatch/mismatch.h"
#include "mismatch/structure_report.h"

namespace mismatch {

namespace {

// Printed to the output stream for --help and to the error stream after a UsageError. The options
// are declared separately in parse_arguments, so an option added, renamed or given another limit
// there has to be changed here by hand as well.
const char* const kUsage =
    "usage: mismatch [options] ALIGNMENT   (-- ends the options)\n"
    "       mismatch [options] --haplotypes FASTA --counts TABLE\n"
    "       mismatch [options] CALLS.vcf[.gz]|CALLS.bcf --reference REF.fasta\n"
    "Reads a DNA alignment and writes, for the sample or for each group, its mismatch\n"
    "distribution, its statistics, and a taufit input file with starting values.\n"
    "\n"
    "Input\n"
    "  --format F            fasta, phylip, phylip-interleaved, phylip-strict,\n"
    "                        phylip-strict-interleaved, nexus or clustal\n"
    "                        (default: told from the content; gzip files are read too)\n"
    "  --gaps missing|state  a gap is missing data (default) or a fifth state\n"
    "  --terminal-gaps missing|state\n"
    "                        with --gaps state, the gaps at either end of a sequence are\n"
    "                        missing data (default) or a state like the others\n"
    "  --complete-deletion   leave out every column in which a sequence lacks data\n"
    "                        (default: pairwise deletion, per pair of sequences)\n"
    "  --groups FILE         two columns, sequence name and group: one set of outputs per group\n"
    "  --haplotypes FASTA    one sequence per haplotype (any format above), with\n"
    "  --counts TABLE        tab-separated: header 'haplotype GROUP...', one row per haplotype\n"
    "                        with its count in each group (two or more groups: one set of\n"
    "                        outputs per group)\n"
    "  --reference FASTA     variant calls (VCF or BCF): the reference they were called on;\n"
    "                        sites without a record are the reference base\n"
    "  --region CHROM:START-END  variant calls: only these reference sites (the index is used\n"
    "                        when the file has one)\n"
    "  --haploid-calls       variant calls: read diploid calls as haploid (a heterozygous call\n"
    "                        is missing data; default: diploid calls must be phased and give\n"
    "                        two sequences, NAME_1 and NAME_2)\n"
    "  --sites RANGES        keep only these sites, e.g. 1-100,250,300-400 (1-based, inclusive;\n"
    "                        on the reference for variant calls)\n"
    "  --mask RANGES|BED     leave these sites out (ranges as --sites, or a BED file)\n"
    "  --haplotypes-missing match|distinct\n"
    "                        counting haplotypes, a missing site matches any base (default)\n"
    "                        or is a character of its own (the earlier counting)\n"
    "  --subsample N         draw N sequences from each group without replacement (--seed)\n"
    "  --repeats R           with --subsample: R draws, each statistic's mean and 95% range\n"
    "                        (NAME_subsamples.tsv); the other files are those of the first draw\n"
    "  --max-input-size N    refuse an alignment or groups file larger than N bytes once\n"
    "                        decompressed (suffix K, M or G; default 256M)\n"
    "Output\n"
    "  -o, --out-dir DIR     where the files go (default: the working directory)\n"
    "  --prefix NAME         file name base (default: the alignment's name without extension)\n"
    "taufit input file (L = sites used)\n"
    "  --model 5             n-rate model, gamma rates (default): --alpha A (default 0.25),\n"
    "                        H table Gam_H<L>.txt\n"
    "  --model 2             two rates: --m1 M --r R (tables H<m1>.txt, H<L-m1>.txt)\n"
    "  --model 3             three rates: --m1 M --m2 M --r R (tables H<m1>.txt, H<m2>.txt)\n"
    "  --model 4             four rates: --m1 M --m2 M --m3 M --r1 R --r2 R\n"
    "                        (tables H<m1>.txt, H<m2>.txt, H<m3>.txt)\n"
    "  --theta1 V            starting theta1 (default: max(50, 10 x theta0))\n"
    "  --start T,TH0,TH1     starting tau, theta0, theta1 instead of the moment estimates\n"
    "Neutrality tests\n"
    "  --simulations N       coalescent simulations for the P-values, 1 ... 1000000\n"
    "                        (default 1000)\n"
    "  --seed S              seed of the simulations, 0 ... 9007199254740991 (default: drawn\n"
    "                        and reported; the same seed repeats a run exactly)\n"
    "  --json FILE           also write every sample's statistics and tests as one JSON document\n"
    "Differences between groups (with --groups)\n"
    "  --amova               analysis of molecular variance (Excoffier et al. 1992) of the\n"
    "                        groups and pairwise Phi_ST, with permutation tests\n"
    "  --regions FILE        two columns, group and region: the three-level analysis\n"
    "                        (implies --amova)\n"
    "  --permutations N      permutations of each test, 0 ... 10000000 (default 10000;\n"
    "                        seed from --seed)\n"
    "  --distance D          differences (number of differences, default) or tn93\n"
    "                        (Tamura-Nei 1993, as ape's dist.dna)\n"
    "  --table-list          also write NAME_tables.tsv: each H table NAME.txt needs, with the\n"
    "                        mutab arguments that make that table alone (add --bias TB)\n"
    "Other\n"
    "  --threads N           threads for the pairwise differences and the simulations\n"
    "                        (default: every core)\n"
    "  -h, --help            this text\n"
    "  --version             the version\n"
    "\n"
    "Files, for NAME = prefix, or prefix_group with --groups:\n"
    "  NAME.txt              taufit input file (run: taufit NAME.txt BOOTSTRAPS MODEL RATE)\n"
    "  NAME_mismatch.xl      differences and pairs, tab-separated\n"
    "  NAME_stats.xl         sample statistics, starting values, diversity with standard\n"
    "                        deviations and neutrality tests, tab-separated\n"
    "  PREFIX_groups.tsv     with --groups: one row per group, the statistics and tests\n"
    "  NAME_tables.tsv       with --table-list: table<TAB>mutab arguments, one row per table\n"
    "  PREFIX_amova.tsv      with --amova: one row per source of variation, with its Phi\n"
    "  PREFIX_pairwise.tsv   with --amova: one row per two groups, Phi_ST, P, mean differences\n"
    "Exit status: 0 all written, 1 unusable input (nothing written), 2 bad arguments,\n"
    "3 a taufit input file could not be written (the reason is printed; the rest is written),\n"
    "4 a file could not be written after others were (which ones is printed).\n";

// Filled by parse_arguments and then read by run_cli, which still changes a few fields: the parsed
// site ranges in selection and, when none was given, the seed. The alignment field also holds the
// haplotype file's path when --haplotypes is used.
struct Settings {
  std::string alignment;
  Format format = Format::Detect;
  AnalysisOptions analysis;
  std::string groups;
  std::uint64_t max_input_bytes = kDefaultMaxInputBytes;
  std::string out_dir = ".";
  std::string prefix;
  ModelSettings model;
  // 0 stands for not given; positive_real refuses 0 from the command line, so the two cannot be
  // confused.
  double theta1 = 0;
  bool start_given = false;
  StartValues start;
  NeutralitySettings neutrality;
  std::string json;
  bool table_list = false;
  std::string haplotypes, counts;  // --haplotypes, --counts
  VcfOptions vcf;
  SiteSelection selection;
  // 0 in subsample means whole groups are analysed, and 0 in repeats means no table over draws.
  // Repeats is accepted only together with subsample.
  std::size_t subsample = 0, repeats = 0;
  StructureSettings structure;
};

// Seeds stay below 2^53 so that any JSON reader holds them exactly.
constexpr std::uint64_t kMaxSeed = (std::uint64_t{1} << 53) - 1;
constexpr long kMaxSimulations = 1000000;

// Exit status of a run that wrote some of its files and then failed to
// write one (a full disk, a folder made read-only).
const int kPartlyWrittenStatus = 4;

// Thrown for a bad command line; run_cli catches it, prints the message and the usage text and
// returns 2. Problems in the input files travel as InputError instead and return 1.
struct UsageError {
  std::string message;
};

// Accepts the text only if strtod consumes it to the end, so "1.5x" is refused. "1e999" fails
// through errno and "inf" or "nan" through isfinite. errno is cleared first because strtod leaves
// it alone on success.
bool parse_real(const std::string& s, double& out) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  return errno == 0 && end == s.c_str() + s.size() && std::isfinite(out);
}

bool parse_count(const std::string& s, long& out) {
  // strtol would take a sign, so one in front is refused here. Callers still test the lower bound,
  // since strtol also skips leading spaces and would read " -5" as -5.
  if (s.empty() || s[0] == '-' || s[0] == '+') return false;
  errno = 0;
  char* end = nullptr;
  out = std::strtol(s.c_str(), &end, 10);
  return errno == 0 && end == s.c_str() + s.size();
}

double positive_real(const std::string& option, const std::string& value) {
  double v = 0;
  if (!parse_real(value, v) || !(v > 0))
    throw UsageError{option + " needs a number above 0, not '" + value + "'"};
  return v;
}

long positive_count(const std::string& option, const std::string& value) {
  long v = 0;
  if (!parse_count(value, v) || v <= 0)
    throw UsageError{option + " needs a whole number above 0, not '" + value + "'"};
  return v;
}

// A size in bytes, with an optional K, M or G (powers of 1024); false when
// the text is not one or it is 0.
bool parse_size(const std::string& s, std::uint64_t& out) {
  std::string digits = s;
  unsigned shift = 0;
  if (!digits.empty()) {
    const char last = static_cast<char>(std::toupper(static_cast<unsigned char>(digits.back())));
    if (last == 'K') shift = 10;
    if (last == 'M') shift = 20;
    if (last == 'G') shift = 30;
    // Only a recognised suffix is removed, so "10X" stays whole and parse_count refuses it, as it
    // refuses the empty text left from a lone "K".
    if (shift != 0) digits.pop_back();
  }
  long v = 0;
  if (!parse_count(digits, v) || v <= 0) return false;
  const std::uint64_t u = static_cast<std::uint64_t>(v);
  // Tests before shifting, since bits pushed out at the top would be lost silently: with G the
  // largest count is 2^34 - 1, so 17179869183G passes and 17179869184G is refused. For "256M" the
  // result is 256 << 20 = 268435456.
  if (u > (std::numeric_limits<std::uint64_t>::max() >> shift)) return false;
  out = u << shift;
  return true;
}

// CLI11 reads the words (options with their values, "--opt=value", "--"
// ending the options); the checks of the values stay here so that each
// refusal names the option and the value.  Options given twice keep the
// last value.
Settings parse_arguments(int argc, const char* const* argv, bool& help, bool& version) {
  Settings s;
  CLI::App app{"mismatch"};
  app.set_help_flag();  // the usage text below is printed instead of CLI11's
  app.allow_extras();   // unknown words are refused below, with their own message
  // Set before any add_option call, because CLI11 copies these defaults into each option when it
  // is created.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

  // Values are taken as plain text first, so that an option given with a wrong value can be told
  // from one not given, and the message can quote the text as typed.
  std::string format, gaps, model, alpha, m1, m2, m3, r, r1, r2, theta1, start, threads;
  std::string simulations, seed;
  bool complete_deletion = false;
  app.add_flag("-h,--help", help)->disable_flag_override();
  app.add_flag("--version", version)->disable_flag_override();
  app.add_option("--format", format);
  app.add_option("--gaps", gaps);
  std::string terminal_gaps;
  CLI::Option* terminal_gaps_option = app.add_option("--terminal-gaps", terminal_gaps);
  app.add_flag("--complete-deletion", complete_deletion)->disable_flag_override();
  app.add_flag("--table-list", s.table_list)->disable_flag_override();
  app.add_option("--groups", s.groups);
  std::string max_input_size;
  CLI::Option* max_input_option = app.add_option("--max-input-size", max_input_size);
  CLI::Option* out_dir = app.add_option("-o,--out-dir", s.out_dir);
  CLI::Option* prefix = app.add_option("--prefix", s.prefix);
  CLI::Option* model_option = app.add_option("--model", model);
  // The options of the rate models, checked against --model below.
  const std::vector<std::pair<std::string, std::string*>> model_values = {
      {"--alpha", &alpha}, {"--m1", &m1}, {"--m2", &m2}, {"--m3", &m3},
      {"--r", &r},         {"--r1", &r1}, {"--r2", &r2},
  };
  for (const auto& mv : model_values) app.add_option(mv.first, *mv.second);
  CLI::Option* theta1_option = app.add_option("--theta1", theta1);
  CLI::Option* start_option = app.add_option("--start", start);
  CLI::Option* threads_option = app.add_option("--threads", threads);
  CLI::Option* simulations_option = app.add_option("--simulations", simulations);
  CLI::Option* seed_option = app.add_option("--seed", seed);
  CLI::Option* json_option = app.add_option("--json", s.json);
  bool amova = false;
  std::string permutations, distance;
  app.add_flag("--amova", amova)->disable_flag_override();
  CLI::Option* regions_option = app.add_option("--regions", s.structure.regions);
  CLI::Option* permutations_option = app.add_option("--permutations", permutations);
  CLI::Option* distance_option = app.add_option("--distance", distance);
  // Without dashes the name makes this a positional argument: it takes the first file, and further
  // words end up in app.remaining().
  app.add_option("ALIGNMENT", s.alignment);
  std::string haplotypes_missing, subsample, repeats;
  app.add_option("--haplotypes", s.haplotypes);
  app.add_option("--counts", s.counts);
  app.add_option("--reference", s.vcf.reference);
  app.add_option("--region", s.vcf.region);
  app.add_flag("--haploid-calls", s.vcf.haploid_calls)->disable_flag_override();
  app.add_option("--sites", s.selection.sites);
  app.add_option("--mask", s.selection.mask);
  app.add_option("--haplotypes-missing", haplotypes_missing);
  app.add_option("--subsample", subsample);
  app.add_option("--repeats", repeats);

  // ArgumentMismatch is derived from ParseError, so its handler has to come first; in the other
  // order the general one would take it and show CLI11's own wording.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ArgumentMismatch& e) {
    // CLI11 names the option first: "--m1: 1 required TEXT missing" or
    // "--help was given a disallowed flag override".
    const std::string what = e.what();
    // find_first_of stops at the first colon or space, whichever comes earlier, so "--m1: 1
    // required TEXT missing" gives "--m1" and "--help was given a disallowed flag override" gives
    // "--help".
    std::string name = what.substr(0, what.find_first_of(": "));
    if (name.compare(0, 1, "-") != 0) name = "--" + name;  // flags are named without their dashes
    if (what.find("flag override") != std::string::npos) throw UsageError{name + " takes no value"};
    throw UsageError{name + " needs a value"};
  } catch (const CLI::ParseError& e) {
    throw UsageError{e.what()};
  }
  // A word that is neither an option nor the first file ("--" is kept among
  // them; what follows it is a file name whatever it looks like).
  bool options_ended = false;
  // Apart from the first "--", a word left over is an error, and the loop decides which message
  // fits. Before "--", a word of two or more characters starting with '-' is an unknown option,
  // while a lone "-" or anything after "--" counts as a second file.
  for (const std::string& extra : app.remaining()) {
    if (!options_ended && extra == "--") {
      options_ended = true;
      continue;
    }
    if (!options_ended && extra.size() > 1 && extra[0] == '-')
      throw UsageError{"unknown option '" + extra + "'"};
    throw UsageError{"one alignment file only ('" + extra + "' is a second)"};
  }
  // Comes after the check for unknown words but before the value checks, so --help and --version
  // work without an alignment and beside options with bad values.
  if (help || version) return s;

  if (app.count("--format") && !parse_format(format, s.format))
    throw UsageError{"unknown --format '" + format + "'"};
  if (app.count("--gaps")) {
    if (gaps == "missing") s.analysis.gaps = GapMode::Missing;
    else if (gaps == "state") s.analysis.gaps = GapMode::State;
    else throw UsageError{"--gaps takes missing or state, not '" + gaps + "'"};
  }
  if (terminal_gaps_option->count()) {
    if (terminal_gaps == "missing") s.analysis.terminal_gaps_are_states = false;
    else if (terminal_gaps == "state") s.analysis.terminal_gaps_are_states = true;
    else throw UsageError{"--terminal-gaps takes missing or state, not '" + terminal_gaps + "'"};
  }
  if (complete_deletion) s.analysis.deletion = Deletion::Complete;
  if (max_input_option->count() && !parse_size(max_input_size, s.max_input_bytes))
    throw UsageError{"--max-input-size needs a size above 0 in bytes (suffix K, M or G), not '" +
                     max_input_size + "'"};
  if (out_dir->count() && s.out_dir.empty()) throw UsageError{"--out-dir needs a directory"};
  // The prefix is joined to the output directory and to suffixes such as "_stats.xl"; a '/' in it
  // would lead into another folder, which run_cli does not create.
  if (prefix->count() && (s.prefix.empty() || s.prefix.find('/') != std::string::npos))
    throw UsageError{"--prefix needs a file name without '/'"};
  // Only changes the wording of the message on foreign options further down: whether the model was
  // chosen or is the default.
  bool model_given = false;
  if (model_option->count()) {
    long m = 0;
    if (!parse_count(model, m) || m < 2 || m > 5) throw UsageError{"--model takes 2, 3, 4 or 5, not '" + model + "'"};
    s.model.model = static_cast<int>(m);
    model_given = true;
  }
  std::set<std::string> model_options;  // model options given, checked against --model
  // Each option that occurred is noted by name and its value checked by kind: the sizes as whole
  // numbers, the others as positive reals. Whether the option belongs to the chosen model is
  // settled at the end of the function, from model_options.
  for (const auto& mv : model_values) {
    if (app.count(mv.first) == 0) continue;
    model_options.insert(mv.first);
    const std::string& v = *mv.second;
    if (mv.first == "--alpha") s.model.alpha = positive_real(mv.first, v);
    else if (mv.first == "--m1") s.model.m1 = positive_count(mv.first, v);
    else if (mv.first == "--m2") s.model.m2 = positive_count(mv.first, v);
    else if (mv.first == "--m3") s.model.m3 = positive_count(mv.first, v);
    else if (mv.first == "--r") s.model.r = positive_real(mv.first, v);
    else if (mv.first == "--r1") s.model.r1 = positive_real(mv.first, v);
    else s.model.r2 = positive_real(mv.first, v);
  }
  if (theta1_option->count()) s.theta1 = positive_real("--theta1", theta1);
  if (start_option->count()) {
    std::stringstream in(start);
    std::string a, b, c, extra;
    // Needs three parts and no fourth: "1,2" fails at the third getline, and "1,2,3,4" is refused
    // because the fourth one succeeds. Each part then has to be a number above 0.
    if (!std::getline(in, a, ',') || !std::getline(in, b, ',') || !std::getline(in, c, ',') ||
        std::getline(in, extra, ','))
      throw UsageError{"--start takes three numbers tau,theta0,theta1, not '" + start + "'"};
    s.start.tau = positive_real("--start tau", a);
    s.start.theta0 = positive_real("--start theta0", b);
    s.start.theta1 = positive_real("--start theta1", c);
    // run_cli tests formed before it writes the taufit input file, whichever source the starting
    // values have, so values given here must set it.
    s.start.formed = true;
    s.start_given = true;
  }
  if (threads_option->count()) {
    const long t = positive_count("--threads", threads);
    if (t > 1024) throw UsageError{"--threads takes at most 1024"};
    s.analysis.threads = static_cast<unsigned>(t);
    // One thread count serves two stages: the analysis settings, which run_cli also uses for
    // reading a plain alignment, and the neutrality tests.
    s.neutrality.threads = s.analysis.threads;
  }
  if (simulations_option->count()) {
    long v = 0;
    if (!parse_count(simulations, v) || v <= 0 || v > kMaxSimulations)
      throw UsageError{"--simulations needs a whole number from 1 to " + std::to_string(kMaxSimulations) +
                       ", not '" + simulations + "'"};
    s.neutrality.simulations = static_cast<std::size_t>(v);
  }
  if (seed_option->count()) {
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(seed.c_str(), &end, 10);
    // A leading digit is required because strtoull accepts a minus sign and wraps the result: "-1"
    // would become 2^64 - 1. errno catches numbers beyond 64 bits, and kMaxSeed those between.
    if (seed.empty() || !std::isdigit(static_cast<unsigned char>(seed[0])) || errno != 0 ||
        end != seed.c_str() + seed.size() || v > kMaxSeed)
      throw UsageError{"--seed needs a whole number from 0 to " + std::to_string(kMaxSeed) + ", not '" +
                       seed + "'"};
    s.neutrality.seed = v;
    // A separate flag is needed since 0 is a valid seed; run_cli draws one only when this is
    // false.
    s.neutrality.seed_given = true;
  }
  if (json_option->count() && s.json.empty()) throw UsageError{"--json needs a file name"};

  if (app.count("--haplotypes-missing")) {
    if (haplotypes_missing == "match") s.analysis.haplotypes_missing = MissingInHaplotypes::Match;
    else if (haplotypes_missing == "distinct") s.analysis.haplotypes_missing = MissingInHaplotypes::Distinct;
    else throw UsageError{"--haplotypes-missing takes match or distinct, not '" + haplotypes_missing + "'"};
  }
  // Read before --repeats, whose check looks at s.subsample to see that a subsample size was
  // given.
  if (app.count("--subsample")) s.subsample = static_cast<std::size_t>(positive_count("--subsample", subsample));
  if (app.count("--repeats")) {
    const long v = positive_count("--repeats", repeats);
    if (v > 100000) throw UsageError{"--repeats takes at most 100000"};
    if (s.subsample == 0) throw UsageError{"--repeats needs --subsample N"};
    s.repeats = static_cast<std::size_t>(v);
  }
  if (app.count("--sites") && s.selection.sites.empty()) throw UsageError{"--sites needs ranges"};
  if (app.count("--mask") && s.selection.mask.empty()) throw UsageError{"--mask needs ranges or a BED file"};
  // Either option alone leaves the other path empty and is refused. Both exclude an alignment
  // argument and --groups, because the sequences and the groups come from the two files.
  if (app.count("--haplotypes") || app.count("--counts")) {
    if (s.haplotypes.empty() || s.counts.empty())
      throw UsageError{"--haplotypes FASTA and --counts TABLE go together"};
    if (!s.alignment.empty())
      throw UsageError{"give an alignment or --haplotypes with --counts, not both ('" + s.alignment + "')"};
    if (!s.groups.empty())
      throw UsageError{"--counts gives the groups; --groups cannot be added to it"};
    // From here the haplotype file stands in for the alignment: the test for a missing alignment
    // passes, the default prefix comes from its name and the overwrite check covers it. It must
    // follow the test above, which would otherwise find an alignment.
    s.alignment = s.haplotypes;
  }
  // An empty string means the options were accepted. Groups count as present with either --groups
  // or --counts, and s.analysis has to be filled by now because it is passed along.
  const std::string structure_error = check_structure_options(
      s.structure, amova, regions_option->count() > 0, permutations_option->count() > 0,
      permutations, distance_option->count() > 0, distance, !s.groups.empty() || !s.counts.empty(), s.analysis);
  if (!structure_error.empty()) throw UsageError{structure_error};
  if (s.alignment.empty()) throw UsageError{"no alignment file given"};
  if (s.start_given && s.theta1 > 0) throw UsageError{"--theta1 and --start cannot be used together"};

  // Each model takes its own options, its class sizes and rate parameters;
  // the class-table models need all of them.
  const rate_models::model_info& info = rate_models::model(s.model.model);
  // Collects the options the model takes, so that two comparisons suffice: an option given but not
  // in own is foreign, and for the class-table models one in own but not given is missing.
  std::set<std::string> own;
  const char* const size_options[] = {"--m1", "--m2", "--m3"};
  // Takes the first input_classes names, a number that must not exceed the three listed. With two,
  // own holds --m1 and --m2.
  for (int i = 0; i < info.input_classes; ++i) own.insert(size_options[i]);
  switch (info.rates) {
    case rate_models::rate_kind::one_ratio:
      own.insert("--r");
      break;
    case rate_models::rate_kind::two_ratios:
      own.insert({"--r1", "--r2"});
      break;
    case rate_models::rate_kind::gamma_shape:
      own.insert("--alpha");
      break;
  }
  for (const std::string& o : model_options)
    if (own.count(o) == 0)
      throw UsageError{o + " does not belong to model " + std::to_string(s.model.model) +
                       (model_given ? "" : " (the default; --model chooses another)")};
  if (rate_models::uses_class_tables(s.model.model))
    for (const std::string& o : own)
      if (model_options.count(o) == 0)
        throw UsageError{"model " + std::to_string(s.model.model) + " needs " + o};
  return s;
}

// The file name base of an alignment: its name without directories, without
// ".gz" and without one further extension.
std::string default_prefix(const std::string& path) {
  // "data/sample.fasta.gz" becomes "sample.fasta.gz", "sample.fasta", then "sample"; "my.data.phy"
  // becomes "my.data".
  std::string base = std::filesystem::path(path).filename().string();
  if (base.size() > 3 && base.compare(base.size() - 3, 3, ".gz") == 0) base.erase(base.size() - 3);
  const std::size_t dot = base.rfind('.');
  // dot > 0 keeps a name such as ".fasta", where the only dot is the first character and erasing
  // from it would leave nothing.
  if (dot != std::string::npos && dot > 0) base.erase(dot);
  return base.empty() ? "alignment" : base;
}

// Group names become part of file names: only letters, digits, '.', '-' and
// '_' are kept as they are.
std::string file_safe(const std::string& name) {
  // Distinct names can become equal: "a b" and "a_b" both give "a_b". run_cli checks for that when
  // it builds the file names.
  std::string out;
  for (char c : name) {
    // isalnum takes only unsigned char values or EOF, and a plain char may be negative for bytes
    // above 127.
    const unsigned char u = static_cast<unsigned char>(c);
    out += (std::isalnum(u) || c == '.' || c == '-' || c == '_') ? c : '_';
  }
  return out;
}

// %g keeps six significant digits and drops trailing zeros: 0.25 stays "0.25" and 1234567 becomes
// "1.23457e+06". The same form goes to the console, the statistics file and the mutab arguments.
std::string g6(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// A file of the run that could not be written; the message keeps the
// system's reason.
struct WriteError {
  std::string message;
};

std::string reason(int error) { return error != 0 ? std::string(": ") + std::strerror(error) : ""; }

// Writes under a temporary name, then renames: an interrupted run (Ctrl-C
// or kill too) never leaves half a file under the final name.
void write_file_atomic(const std::filesystem::path& path, const std::string& text) {
  // In the same folder as the target, so that rename stays within one file system and replaces the
  // target in one step. The process id keeps runs working at the same time from sharing a
  // temporary file.
  const std::string tmp = path.string() + ".tmp" + std::to_string(static_cast<long>(::getpid()));
  // Registered before the file exists, so that no moment is left in which an interruption would
  // find an unregistered file.
  signal_cleanup::add(tmp.c_str());
  int error = 0;
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
      error = errno;
    } else {
      errno = 0;
      out << text;
      out.flush();
      if (!out) error = errno;
      out.close();
      // Buffered data can fail as late as close, so the stream is tested again. A failure without
      // an errno becomes EIO, because error == 0 means success from here on.
      if (!out && error == 0) error = errno != 0 ? errno : EIO;
    }
  }
  std::error_code ec;
  // Runs only after a complete write, and its own failure is recorded too. In both cases of
  // failure the temporary file is removed and any earlier file at the target stays as it was.
  if (error == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) std::filesystem::remove(tmp, ec);
  // Deregistered only after the rename or removal has dealt with the temporary name, and before
  // the throw, so that it happens on failure too.
  signal_cleanup::remove(tmp.c_str());
  if (error != 0) throw WriteError{path.string() + ": cannot write the file" + reason(error)};
}

// One unit of output: all the sequences or one group, with its own base name for files. members
// holds row indices into the alignment, which analyse and neutrality_of take beside the alignment
// itself.
struct Sample {
  std::string label;  // for the console: "all sequences" or "group X"
  std::string group;  // empty without groups
  std::string base;   // file name base
  std::vector<std::size_t> members;
};

// Without class tables the table is described by the number of sites and alpha, as in "--gamma 500
// --alpha 0.25". Otherwise the distinct class sizes are listed in their order: 200, 300, 200 gives
// "--homogeneous 200,300".
std::string mutab_arguments(const ModelSettings& m, std::size_t length) {
  if (!rate_models::uses_class_tables(m.model))
    return "--gamma " + std::to_string(length) + " --alpha " + g6(m.alpha);
  std::string list;
  const std::vector<long> sizes =
      rate_models::class_sites(m.model, static_cast<long>(length), m.m1, m.m2, m.m3);
  std::set<long> done;
  for (long v : sizes) {
    if (!done.insert(v).second) continue;
    list += (list.empty() ? "" : ",") + std::to_string(v);
  }
  return "--homogeneous " + list;
}

}  // namespace

// Runs in a fixed order: read one alignment, cut its columns, divide it into samples, check the
// outputs against the inputs, then compute and write sample by sample. The return value is the
// exit status; UsageError, InputError, WriteError and lack of memory are turned into messages on
// err here.
int run_cli(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  Settings s;
  bool help = false, version = false;
  try {
    s = parse_arguments(argc, argv, help, version);
  } catch (const UsageError& e) {
    err << "mismatch: " << e.message << "\n\n" << kUsage;
    return 2;
  }
  if (help) {
    out << kUsage;
    return 0;
  }
  if (version) {
    out << "mismatch " << PROJECT_VERSION_STRING << "\n";
    return 0;
  }

  try {
    // The input in one alignment, whatever it came as; then the columns kept.
    Alignment alignment;
    std::string input_label = s.alignment;  // the stats file's "alignment" line
    std::vector<Group> table_groups;
    bool table_grouped = false;
    std::uint64_t first_site = 1;
    std::string bed_chrom;
    // The kind of input is told by looks_like_vcf, except that haplotype input is not tested. The
    // flag is used again for the JSON file's list of inputs.
    const bool vcf_input = s.haplotypes.empty() && looks_like_vcf(s.alignment);
    if (!s.haplotypes.empty()) {
      const Alignment haps = read_alignment(s.haplotypes, s.format, s.max_input_bytes);
      // The counts file is read under the same size limit, and the limit is passed on to the
      // expansion, where a few haplotypes with large counts can become many sequences.
      HaplotypeInput input = expand_haplotypes(
          haps, read_bounded_file(s.counts, s.max_input_bytes, "the counts table"), s.counts,
          s.max_input_bytes);
      alignment = std::move(input.alignment);
      table_groups = std::move(input.groups);
      table_grouped = input.grouped;
      input_label = s.haplotypes + " with counts " + s.counts;
      out << s.haplotypes << ": " << haps.names.size() << " haplotypes, " << haps.columns()
          << " columns, read as " << format_description(haps.format) << "; " << s.counts << ": "
          << alignment.names.size() << " individuals in " << table_groups.size() << " group"
          << (table_groups.size() == 1 ? "" : "s") << "\n";
    } else if (vcf_input) {
      VcfSummary summary;
      alignment = read_vcf(s.alignment, s.vcf, summary, s.max_input_bytes);
      // Site numbers for --sites and --mask follow the reference, so the first column's site is
      // taken from the calls; for other input first_site stays 1. The chromosome name is handed to
      // read_bed.
      first_site = summary.first_site;
      bed_chrom = summary.chrom;
      out << s.alignment << ": " << alignment.names.size() << " sequences, " << alignment.columns()
          << " columns, " << vcf_description(summary) << "\n";
    } else {
      // Reached only for input that is neither haplotypes nor variant calls. The variant options
      // would have no effect there, so giving one ends the run.
      if (!s.vcf.reference.empty() || !s.vcf.region.empty() || s.vcf.haploid_calls)
        throw InputError(s.alignment + ": not variant calls (VCF or BCF); --reference, --region and "
                         "--haploid-calls are for variant calls");
      alignment = read_alignment(s.alignment, s.format, s.max_input_bytes, s.analysis.threads);
      out << s.alignment << ": " << alignment.names.size() << " sequences, " << alignment.columns()
          << " columns, read as " << format_description(alignment.format) << "\n";
    }
    if (!s.selection.sites.empty()) s.selection.keep = parse_ranges(s.selection.sites, "--sites");
    if (!s.selection.mask.empty()) {
      std::error_code bed_ec;
      // The --mask text is taken as a BED file if a regular file of that name exists, otherwise as
      // ranges, so a file called "1-100" in the working directory wins over the range. The
      // error_code form keeps a failed lookup from throwing.
      if (std::filesystem::is_regular_file(s.selection.mask, bed_ec))
        s.selection.masked = read_bed(s.selection.mask, bed_chrom, s.max_input_bytes);
      else
        s.selection.masked = parse_ranges(s.selection.mask, "--mask");
    }
    if (s.selection.any()) {
      // Changes alignment itself, so everything after this sees only the kept columns. The
      // returned count of columns is the one before the cut and serves the message.
      const std::size_t before = select_columns(alignment, s.selection, first_site);
      out << "  " << selection_description(s.selection, before, alignment.columns()) << "\n";
    }

    const std::string prefix = s.prefix.empty() ? default_prefix(s.alignment) : s.prefix;
    std::vector<Sample> samples;
    // Three cases: a counts table that is not grouped gives one sample from its first entry; no
    // groups at all gives one sample of all rows; otherwise there is one sample per group, from
    // the table or from the groups file.
    if (!table_groups.empty() && !table_grouped) {
      samples.push_back(Sample{"all sequences", "", prefix, table_groups.front().members});
    } else if (s.groups.empty() && table_groups.empty()) {
      Sample all{"all sequences", "", prefix, {}};
      for (std::size_t i = 0; i < alignment.names.size(); ++i) all.members.push_back(i);
      samples.push_back(all);
    } else {
      std::vector<std::string> unassigned;
      const std::vector<Group> groups =
          table_groups.empty() ? read_groups(s.groups, alignment, unassigned, s.max_input_bytes) : table_groups;
      const std::string& groups_source = table_groups.empty() ? s.groups : s.counts;
      std::map<std::string, std::string> base_of;
      for (const Group& g : groups) {
        const std::string base = prefix + "_" + file_safe(g.name);
        // file_safe can map two names to one: with the prefix "sample", groups "a b" and "a_b"
        // would both write "sample_a_b.txt". base_of remembers the group behind each base so that
        // the message can name both.
        if (base_of.count(base) != 0)
          throw InputError(groups_source + ": groups '" + base_of[base] + "' and '" + g.name +
                           "' would write the same files (" + base + ".txt)");
        base_of[base] = g.name;
        samples.push_back(Sample{"group " + g.name, g.name, base, g.members});
      }
      // Sequences without a group are reported and skipped rather than refused. Only read_groups
      // fills the list, so with a counts table it stays empty.
      if (!unassigned.empty()) {
        out << "note: " << unassigned.size() << " sequence" << (unassigned.size() == 1 ? " has" : "s have")
            << " no group in " << s.groups << " and " << (unassigned.size() == 1 ? "is" : "are")
            << " left out (first: '" << unassigned.front() << "')\n";
      }
    }

    // Never write over the files being read.
    const std::filesystem::path dir(s.out_dir);
    // The reason is the one of the creation (a read-only parent folder),
    // not of the check after it (which finds nothing there).
    std::error_code made, ec;
    // The result is not judged by made alone: what counts is whether a directory is there
    // afterwards, and made is kept for the message.
    std::filesystem::create_directories(dir, made);
    if (!std::filesystem::is_directory(dir, ec)) {
      // symlink_status does not follow links, so a link that points nowhere is also recognised as
      // something occupying the name.
      const bool taken = std::filesystem::exists(std::filesystem::symlink_status(dir, ec));
      throw InputError(s.out_dir + ": cannot create the output directory: " +
                       (made ? made.message()
                        : taken ? std::string("a file of that name, not a directory, is there")
                                : ec ? ec.message() : std::string("it is not there after its creation")));
    }
    // Lists every name a sample could touch, whether or not the options ask for it. That includes
    // NAME.txt, which may be removed further down and so must not be an input either.
    std::vector<std::filesystem::path> targets;
    for (const Sample& sample : samples)
      for (const char* suffix : {".txt", "_mismatch.xl", "_stats.xl", "_tables.tsv", "_subsamples.tsv"})
        targets.push_back(dir / (sample.base + suffix));
    const std::filesystem::path groups_table = dir / (prefix + "_groups.tsv");
    const bool grouped = !s.groups.empty() || table_grouped;
    if (grouped) targets.push_back(groups_table);
    const std::filesystem::path amova_table = dir / (prefix + "_amova.tsv");
    const std::filesystem::path pairwise_table = dir / (prefix + "_pairwise.tsv");
    if (s.structure.amova) targets.insert(targets.end(), {amova_table, pairwise_table});
    if (!s.json.empty()) targets.push_back(s.json);
    for (const std::filesystem::path& target : targets)
      for (const std::string& input :
           {s.alignment, s.groups, s.structure.regions, s.counts, s.vcf.reference, s.selection.mask}) {
        if (input.empty()) continue;
        // equivalent compares the files themselves, so another spelling of the path or a link to
        // the input is caught as well. It needs existing files, hence the test before it: a target
        // not there yet cannot be an input.
        if (std::filesystem::exists(target, ec) && std::filesystem::equivalent(target, input, ec))
          throw InputError(target.string() + ": is an input file; give --prefix or --out-dir so "
                           "that the outputs go elsewhere");
      }

    // One seed for the whole run, drawn when not given (53 bits, as --seed takes).
    if (!s.neutrality.seed_given) {
      std::random_device device;
      // device() returns 32 bits, so one call fills the upper half and one the lower; the mask
      // then drops the top 11 bits.
      s.neutrality.seed = ((std::uint64_t{device()} << 32) ^ device()) & kMaxSeed;
    }
    std::vector<SampleReport> reports;

    // The analysis between groups comes before any file is written: a bad
    // regions file or a pair without a distance ends the run with nothing
    // written.
    StructureReport structure;
    // Uses the full groups, since subsamples are drawn only in the loop below. The tables it
    // returns are held in structure and written after the last sample.
    if (s.structure.amova) {
      std::vector<StructureGroup> groups;
      for (const Sample& sample : samples)
        groups.push_back(StructureGroup{sample.group, sample.members});
      structure = structure_report(alignment, groups, s.structure, s.analysis, s.neutrality.seed,
                                   s.max_input_bytes, prefix);
      for (const std::string& n : structure.notes) out << "note: " << n << "\n";
    }

    // 0 until a sample gets no taufit input file; then 3, or 1 if no model can hold a sample. A 1
    // is kept for the rest of the run.
    int status = 0;
    std::vector<std::string> complete;  // samples whose files are all written
    bool any_file_written = false;
    // The try is the body of the loop, so a WriteError in one sample reaches the handler below and
    // ends the run; an InputError passes on to the outer handlers.
    for (std::size_t sample_index = 0; sample_index < samples.size(); ++sample_index) try {
      // A copy, because a subsample replaces members; samples keeps the full groups.
      Sample sample = samples[sample_index];
      // Subsamples: one stream of draws per group, from the run's seed.
      std::seed_seq draw_seed{static_cast<std::uint32_t>(s.neutrality.seed),
                              static_cast<std::uint32_t>(s.neutrality.seed >> 32),
                              static_cast<std::uint32_t>(sample_index)};
      // Seeded from both halves of the run's seed and the sample's index, so each group has its
      // own stream that does not depend on how many draws other groups took.
      std::mt19937_64 draws(draw_seed);
      const std::size_t group_size = sample.members.size();
      std::vector<std::size_t> whole_group;
      if (s.subsample > 0) {
        // Kept for the further draws of --repeats, which start again from the full group and
        // continue the same generator.
        whole_group = sample.members;
        sample.members = draw_subsample(whole_group, s.subsample, draws);
      }
      const std::string subsample_text =
          s.subsample == 0 ? std::string()
          : s.subsample >= group_size
              ? "all " + std::to_string(group_size) + " sequences (fewer than --subsample " +
                    std::to_string(s.subsample) + ")"
              : std::to_string(s.subsample) + " of " + std::to_string(group_size) +
                    " sequences drawn without replacement (seed " + std::to_string(s.neutrality.seed) +
                    (s.repeats > 1 ? ", the first of " + std::to_string(s.repeats) + " draws" : "") + ")";
      const SampleStatistics st = analyse(alignment, sample.members, s.analysis);
      // The sites used, not the alignment's columns: this is the length that the model check, the
      // table names and the taufit input file are built on.
      const std::size_t length = st.sites_used;
      out << "\n" << sample.base << " (" << sample.label << ")\n"
          << "  sequences              " << st.sequences << "\n"
          << (s.subsample > 0 ? "  subsample              " + subsample_text + "\n" : std::string())
          << "  sites used             " << st.sites_used << " of " << st.columns << " ("
          << (s.analysis.deletion == Deletion::Complete ? "complete" : "pairwise") << " deletion, gaps "
          << (s.analysis.gaps == GapMode::State ? "a state" : "missing") << ")\n"
          << "  segregating sites      " << st.segregating_sites << "\n"
          << "  haplotypes             " << st.haplotypes << "\n"
          << "  pairs                  " << st.pairs << "\n"
          << "  mean differences       " << g6(st.mean) << "\n"
          << "  variance               " << g6(st.variance) << "\n"
          << "  nucleotide diversity   " << g6(st.nucleotide_diversity) << "\n";

      std::vector<std::string> notes;
      if (st.pairs_without_shared_sites > 0)
        notes.push_back(std::to_string(st.pairs_without_shared_sites) +
                        " pairs share no site with data and are left out of the distribution (taufit "
                        "takes the number of sequences from the number of pairs)");

      StartValues moments;
      TableNeeds needs;
      // Stays empty when the taufit input file can be written. Later tests of it decide which
      // lines the statistics file gets, which files are written or removed, and the exit status.
      std::string why_no_input;
      if (st.pairs == 0) {
        why_no_input = "no pair of sequences to compare";
      } else {
        // Made and shown even with --start, whose values then replace these only for the taufit
        // input file.
        moments = moment_estimates(st.mean, st.variance, s.theta1);
        if (moments.formed) {
          out << "  starting values        tau " << g6(moments.tau) << ", theta0 " << g6(moments.theta0)
              << ", theta1 " << g6(moments.theta1)
              << "\n                         (moment estimates after Rogers 1995, theta1 set high: "
                 "starting values for taufit, not results)\n";
        } else {
          out << "  starting values        none: " << moments.why << "\n";
          notes.push_back("no moment estimates: " + moments.why);
        }
        const StartValues& start = s.start_given ? s.start : moments;
        if (s.start_given)
          out << "  starting values used   tau " << g6(start.tau) << ", theta0 " << g6(start.theta0)
              << ", theta1 " << g6(start.theta1) << " (--start)\n";
        // The tests stop at the first failure: settings against the length, then the tables, then
        // the starting values. needs is assigned inside the second test, so it keeps its initial
        // value when the settings fail.
        const std::string bad_settings = check_settings(s.model, length);
        if (!bad_settings.empty()) why_no_input = bad_settings;
        else if (!(needs = table_needs(s.model, length, st.distribution.size(), st.pairs)).why.empty())
          why_no_input = needs.why;
        else if (!start.formed)
          why_no_input = "no starting values (" + moments.why + "); give them with --start T,TH0,TH1";
      }

      // The index into distribution is the number of differences, so counts of 3 and 5 give the
      // rows "0, 3 pairs" and "1, 5 pairs".
      std::ostringstream dist;
      dist << "differences\tpairs\n";
      for (std::size_t k = 0; k < st.distribution.size(); ++k)
        dist << k << "\t" << st.distribution[k] << "\n";

      // One line of name, tab and value each; the lines for sites, mask, subsample and moments
      // appear only when they apply. The text is collected first and written after the rest of the
      // sample's analysis.
      std::ostringstream stats;
      stats << "alignment\t" << input_label << "\n"
            << "group\t" << (sample.group.empty() ? "(all)" : sample.group) << "\n"
            << "gaps\t" << (s.analysis.gaps == GapMode::State ? "state" : "missing") << "\n"
            << "deletion\t" << (s.analysis.deletion == Deletion::Complete ? "complete" : "pairwise") << "\n"
            << "haplotypes_missing\t"
            << (s.analysis.haplotypes_missing == MissingInHaplotypes::Match ? "match" : "distinct") << "\n"
            << (s.selection.sites.empty() ? "" : "sites\t" + s.selection.sites + "\n")
            << (s.selection.mask.empty() ? "" : "mask\t" + s.selection.mask + "\n")
            << (s.subsample > 0 ? "subsample\t" + subsample_text + "\n" : std::string())
            << "sequences\t" << st.sequences << "\n"
            << "columns\t" << st.columns << "\n"
            << "sites_used\t" << st.sites_used << "\n"
            << "segregating_sites\t" << st.segregating_sites << "\n"
            << "haplotypes\t" << st.haplotypes << "\n"
            << "pairs\t" << st.pairs << "\n"
            << "pairs_without_shared_sites\t" << st.pairs_without_shared_sites << "\n"
            << "mean_differences\t" << g6(st.mean) << "\n"
            << "variance_differences\t" << g6(st.variance) << "\n"
            << "nucleotide_diversity\t" << g6(st.nucleotide_diversity) << "\n";
      if (moments.formed)
        stats << "tau_moment\t" << g6(moments.tau) << "\n"
              << "theta0_moment\t" << g6(moments.theta0) << "\n"
              << "theta1_set_high\t" << g6(moments.theta1) << "\n"
              << "moment_note\tmoment estimates after Rogers (1995): starting values for taufit, not results\n";
      stats << "model\t" << s.model.model << "\n";
      if (why_no_input.empty()) {
        const std::vector<std::string> tables = tables_needed(s.model, length);
        stats << "taufit_input\t" << sample.base << ".txt\n" << "h_tables\t";
        for (std::size_t k = 0; k < tables.size(); ++k) stats << (k ? " " : "") << tables[k];
        stats << "\nmutab_arguments\t" << mutab_arguments(s.model, length)
              << mutab_extra_arguments(needs, length, st.mean) << "\n";
      } else {
        // Has to come before the loop that copies notes into the statistics file; the same list is
        // printed to the console after the files are written.
        notes.push_back("no taufit input file: " + why_no_input);
      }
      for (const std::string& n : notes) stats << "note\t" << n << "\n";
      const NeutralityResult neutral = neutrality_of(alignment, sample.members, s.analysis, st, s.neutrality);
      stats << neutrality_stats_lines(neutral);
      out << neutrality_console(neutral);
      // Kept for the files of the whole run, written after the loop. The empty last field is
      // filled below if --repeats is given.
      reports.push_back(SampleReport{sample.base, sample.group, st, neutral, {}});
      std::string subsamples_table;
      if (s.repeats > 0) {
        // Each statistic over the draws (the first is the one above); the
        // tests' values only: their P-values would need simulations per draw.
        const std::vector<std::string> names = {
            "sequences", "sites_used", "segregating_sites", "haplotypes", "mean_differences",
            "variance_differences", "nucleotide_diversity", "haplotype_diversity", "theta_s",
            "theta_pi", "tajima_d", "fu_fs", "fu_li_d_star", "fu_li_f_star", "r2"};
        // values[k] collects the draws of names[k], and v in add follows the same order. A
        // statistic added to one list has to be added at the same place in the other, since the
        // loop runs over names.size().
        std::vector<std::vector<double>> values(names.size());
        auto add = [&](const SampleStatistics& a, const NeutralityResult& b) {
          const double v[] = {static_cast<double>(a.sequences), static_cast<double>(a.sites_used),
                              static_cast<double>(a.segregating_sites), static_cast<double>(a.haplotypes),
                              a.mean, a.variance, a.nucleotide_diversity, b.haplotype_diversity,
                              b.theta_s, b.theta_pi, b.tajima_d, b.fu_fs, b.fu_li_d_star,
                              b.fu_li_f_star, b.r2};
          for (std::size_t k = 0; k < names.size(); ++k) values[k].push_back(v[k]);
        };
        // The first draw is already analysed, so the loop starts at 1: --repeats 100 makes 99
        // further draws.
        add(st, neutral);
        NeutralitySettings quick = s.neutrality;
        quick.simulations = 1;
        for (std::size_t draw = 1; draw < s.repeats; ++draw) {
          const std::vector<std::size_t> members = draw_subsample(whole_group, s.subsample, draws);
          const SampleStatistics sub = analyse(alignment, members, s.analysis);
          add(sub, neutrality_of(alignment, members, s.analysis, sub, quick));
        }
        subsamples_table = "statistic\tmean\tlow_2.5\thigh_97.5\tdraws\n";
        out << "  over " << s.repeats << " subsamples of " << std::min(s.subsample, group_size)
            << " (mean, 95% range):\n";
        for (std::size_t k = 0; k < names.size(); ++k) {
          // finite counts the draws that gave a value. A statistic undefined in some draws is
          // printed with that count, and NA stands where the mean or a limit is not a finite
          // number.
          const Spread sp = spread_of(values[k]);
          reports.back().subsamples.push_back({names[k], sp.mean, sp.low, sp.high, sp.finite});
          auto g = [](double v) { return std::isfinite(v) ? g6(v) : std::string("NA"); };
          subsamples_table += names[k] + "\t" + g(sp.mean) + "\t" + g(sp.low) + "\t" + g(sp.high) + "\t" +
                              std::to_string(sp.finite) + "\n";
          // Pads names to 22 characters, as with 20 spaces after "r2", and keeps at least one
          // space for a longer name.
          out << "    " << names[k] << std::string(names[k].size() < 22 ? 22 - names[k].size() : 1, ' ')
              << g(sp.mean) << "  [" << g(sp.low) << ", " << g(sp.high) << "]"
              << (sp.finite < s.repeats ? "  (" + std::to_string(sp.finite) + " draws with a value)" : "")
              << "\n";
        }
      }

      write_file_atomic(dir / (sample.base + "_mismatch.xl"), dist.str());
      // Set once a file is on disk; the handler uses it to tell a run that wrote nothing (status
      // 1) from one partly written (kPartlyWrittenStatus).
      any_file_written = true;
      write_file_atomic(dir / (sample.base + "_stats.xl"), stats.str());
      std::string written = sample.base + "_mismatch.xl, " + sample.base + "_stats.xl";
      if (s.repeats > 0) {
        write_file_atomic(dir / (sample.base + "_subsamples.tsv"), subsamples_table);
        written += ", " + sample.base + "_subsamples.tsv";
      }
      if (why_no_input.empty()) {
        const StartValues& start = s.start_given ? s.start : moments;
        write_file_atomic(dir / (sample.base + ".txt"),
                          taufit_input(s.model, length, start, st.distribution));
        written += ", " + sample.base + ".txt";
        if (s.table_list) {
          write_file_atomic(dir / (sample.base + "_tables.tsv"),
                            table_list(s.model, length, needs, st.mean));
          written += ", " + sample.base + "_tables.tsv";
        }
      } else {
        // A stale input file from an earlier run would pass for this one.
        std::filesystem::remove(dir / (sample.base + ".txt"), ec);
        // Goes with the input file it describes. Removing a missing file is no error, and passing
        // ec keeps a failure from throwing.
        if (s.table_list) std::filesystem::remove(dir / (sample.base + "_tables.tsv"), ec);
        // No model can hold the sample: an error of the run, not of a setting.
        status = (needs.no_model || status == 1) ? 1 : 3;
        // Other reasons appear only as a note on the console and in the statistics file; this one
        // also goes to the error stream because it makes the run end with status 1.
        if (needs.no_model) err << "mismatch: " << sample.base << ": " << why_no_input << "\n";
      }
      for (const std::string& n : notes) out << "  NOTE: " << n << "\n";
      out << "  wrote                  " << written << (s.out_dir == "." ? "" : " in " + s.out_dir) << "\n";
      if (why_no_input.empty()) {
        const std::vector<std::string> tables = tables_needed(s.model, length);
        out << "  taufit needs           ";
        for (std::size_t k = 0; k < tables.size(); ++k) out << (k ? ", " : "") << tables[k];
        out << " (mutab " << mutab_arguments(s.model, length)
            << mutab_extra_arguments(needs, length, st.mean) << " --bias TB)\n";
      }
      // Reached only after the sample's last file, so the list names samples whose files are
      // whole.
      complete.push_back(sample.base);
    } catch (const WriteError& e) {
      // Say what is on disk: with groups, which ones are whole.
      err << "mismatch: " << e.message << "\n";
      if (!any_file_written) return 1;
      if (samples.size() > 1) {
        std::string done;
        for (const std::string& b : complete) done += (done.empty() ? "" : ", ") + b;
        err << "mismatch: files written in full before the failure: "
            << (done.empty() ? "none" : done) << "; the other groups' files are not written or not "
            << "all written\n";
      }
      return kPartlyWrittenStatus;
    }
    // The files of the whole run come after every sample's own files.
    try {
      if (grouped) {
        std::string table = neutrality_tsv_header();
        // reports has one entry per sample in the order of the loop, so the rows follow the order
        // of the groups.
        for (const SampleReport& r : reports) table += neutrality_tsv_row(r.group, r.statistics, r.neutrality);
        write_file_atomic(groups_table, table);
        out << "\nwrote " << groups_table.string() << " (one row per group)\n";
      }
      if (s.structure.amova) {
        out << structure.console;
        write_file_atomic(amova_table, structure.amova_tsv);
        write_file_atomic(pairwise_table, structure.pairwise_tsv);
      }
      if (!s.json.empty()) {
        // Lists the inputs and selections given beside the alignment; options not used leave no
        // entry. The alignment itself is passed separately.
        std::vector<std::pair<std::string, std::string>> input;
        if (!s.counts.empty()) input.emplace_back("counts", s.counts);
        if (vcf_input && !s.vcf.reference.empty()) input.emplace_back("reference", s.vcf.reference);
        if (!s.vcf.region.empty()) input.emplace_back("region", s.vcf.region);
        if (!s.selection.sites.empty()) input.emplace_back("sites", s.selection.sites);
        if (!s.selection.mask.empty()) input.emplace_back("mask", s.selection.mask);
        if (s.subsample > 0) input.emplace_back("subsample", std::to_string(s.subsample));
        write_file_atomic(s.json, result_json(s.alignment, s.analysis, reports, structure.json, input));
        out << (grouped ? "" : "\n") << "wrote " << s.json << "\n";
      }
    } catch (const WriteError& e) {
      err << "mismatch: " << e.message << "\n"
          << "mismatch: every sample's own files are written in full\n";
      return kPartlyWrittenStatus;
    }
    if (!s.neutrality.seed_given)
      out << "seed of the simulations: " << s.neutrality.seed << " (--seed " << s.neutrality.seed
          << " repeats them)\n";
    return status;
  } catch (const InputError& e) {
    // Input errors return 1 without the usage text, which only a bad command line gets.
    err << "mismatch: " << e.what() << "\n";
    return 1;
  } catch (const std::bad_alloc&) {
    err << "mismatch: out of memory\n";
    return 1;
  }
}

}  // namespace mismatch
