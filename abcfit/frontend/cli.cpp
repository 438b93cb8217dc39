// The abcfit command line: options, the run over the sample or its groups,
// the console report, the JSON document and the table files.

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <atomic>
#include <map>
#include <ostream>
#include <random>
#include <sstream>
#include <thread>

#include "abcfit/abcfit.h"
#include "common/cpu_count.h"
#include "abcfit/frontend/cli.h"
#include "common/version.h"
#include "mismatch/mismatch.h"
#include "taufit/model/registry.h"

namespace abcfit {

namespace {

// Turns a command line into one analysis per sample and reports it on the console, as JSON and as
// table files. parse_arguments fills a Settings, and run_cli makes one SampleRun for the alignment
// or for each group and takes them through three passes: statistics and reference table, then
// inference, then report. Tables live in run_cli and each SampleRun only points at one, so samples
// can share it. A sample without a table is passed over by the later passes. Usage faults end with
// status 2, unusable input with 1 and failed writes with 4.
const char* const kUsage =
    "usage: abcfit [options] ALIGNMENT   (-- ends the options)\n"
    "Approximate Bayesian computation for the size history of a DNA sample: simulates the whole\n"
    "sample under each model (from the priors), keeps the simulations whose statistics are nearest\n"
    "the data's, adjusts them by local-linear regression, and gives each model's probability and\n"
    "its parameters' posterior medians and intervals.  One analysis per group with --groups.\n"
    "\n"
    "Input (as mismatch reads it)\n"
    "  --format F            fasta, phylip, phylip-interleaved, phylip-strict,\n"
    "                        phylip-strict-interleaved, nexus or clustal (default: from the content)\n"
    "  --gaps missing|state  a gap is missing data (default) or a fifth state\n"
    "  --terminal-gaps missing|state   with --gaps state, the end gaps (default: missing)\n"
    "  --complete-deletion   leave out every column in which a sequence lacks data\n"
    "  --groups FILE         two columns, sequence name and group: one analysis per group\n"
    "  --max-input-size N    refuse larger inputs (suffix K, M or G; default 256M)\n"
    "Models and priors\n"
    "  --models LIST         comma-separated, or all, or both (demographic,spatial)\n"
    "                        (default: all: constant,demographic,exponential,spatial)\n"
    "  --prior [MODEL.]NAME=LOW:HIGH   log-uniform prior of a parameter (repeatable; default:\n"
    "                        ranges scaled by the sample's mean number of differences)\n"
    "  --gamma ALPHA         shape of the gamma rates among sites, 0 for equal rates (default 0.25)\n"
    "  --gamma-prior LOW:HIGH  draw alpha log-uniformly for each simulation (and estimate it)\n"
    "  --bias TB             probability that a hit is a transition (default 0.95)\n"
    "  --demes D             demes of the spatial model's island model (default 100)\n"
    "Simulations and inference\n"
    "  --simulations N       per model (default 100000)\n"
    "  --seed S              seed, 0 ... 9007199254740991 (default: drawn and reported)\n"
    "  --threads N           threads (default: every core; the results do not depend on it)\n"
    "  --tolerance T         share of the simulations kept, 0 < T <= 1 (default 0.01)\n"
    "  --statistics LIST     the statistics compared (default: every one but fu_li_d, fu_li_f)\n"
    "  --validate K          analyse K of the table's simulations as data (left out of their own\n"
    "                        analysis): coverage of the intervals, confusion, calibration\n"
    "Tables\n"
    "  --write-table FILE    write the reference table (with --groups: FILE.GROUP)\n"
    "  --read-table FILE     use a table written before (refused if made for another shape or\n"
    "                        other settings)\n"
    "  --chunk I/K           build only the I-th of K chunks of the table (needs --write-table;\n"
    "                        no analysis)\n"
    "  --merge FILES         comma-separated chunks to put together (then --write-table and/or an\n"
    "                        analysis of ALIGNMENT)\n"
    "Output\n"
    "  --json FILE           every sample's results as one JSON document (schema/abcfit.schema.json)\n"
    "  --mu RATE             mutation rate per site per generation: tau in generations, sizes\n"
    "  --generation-time Y   years per generation (with --mu): tau in years\n"
    "  --predictive N        posterior predictive samples of the chosen model for the figure\n"
    "                        (default 200; 0: none)\n"
    "  --draws N             at most N adjusted posterior draws per model in the JSON, for the\n"
    "                        figure's densities (default 1000; 0: none)\n"
    "  -h, --help            this text\n"
    "  --version             the version\n"
    "Exit status: 0 done, 1 unusable input, 2 bad arguments, 4 a file could not be written.\n";

// 2^53 - 1 = 9007199254740991: up to here every whole number is exact in a double, so a seed read
// back from the JSON by a program that keeps numbers as doubles is still the same seed. The value
// is all ones in binary, which lets run_cli use it as a mask too.
constexpr std::uint64_t kMaxSeed = (std::uint64_t{1} << 53) - 1;

// Not derived from std::exception, so of the handlers in run_cli only the one around
// parse_arguments catches it. Thrown anywhere later it would pass the handlers that turn errors
// into status 1.
struct UsageError {
  std::string message;
};

// Names in the registry's order. The order matters beyond this list: model indices in the tables,
// the confusion matrix and the chosen model all refer to positions in the list of names.
std::vector<std::string> default_models() {
  std::vector<std::string> names;
  for (const Model& m : abcfit::models()) names.push_back(m.name);
  return names;
}

// The initial values are the defaults: parse_arguments overwrites a field only when its option is
// given. Changing a default here means changing the number in the usage text as well.
struct Settings {
  std::string alignment;
  mismatch::Format format = mismatch::Format::Detect;
  mismatch::AnalysisOptions analysis;
  std::string groups;
  std::uint64_t max_input_bytes = mismatch::kDefaultMaxInputBytes;
  std::vector<std::string> models = default_models();
  std::vector<Prior> priors;
  RateSettings rates;
  int demes = 100;
  std::size_t simulations = 100000;
  // Meaningful only when seed_given is true; otherwise run_cli draws one before anything uses it.
  // The separate flag is needed because 0 is a seed the user may ask for.
  std::uint64_t seed = 0;
  bool seed_given = false;
  // 0 stands for the usable cores, found by run_cli. The option itself refuses 0, so the value can
  // only come from this default.
  unsigned threads = 0;
  InferenceSettings inference;
  std::size_t validate = 0;
  std::string write_table, read_table, json;
  // Counted from 0, while the command line and the console count from 1: --chunk 3/10 is stored as
  // chunk 2 of 10.
  std::size_t chunk = 0, chunks = 1;
  bool chunked = false;
  std::vector<std::string> merge;
  double mu = 0, generation_time = 0;
  std::size_t predictive = 200;
  std::size_t draws = 1000;
};

// The whole string must be a number: the end pointer has to reach the last character, so "1.5x"
// fails. errno is cleared first because strtod sets it on a range error but does not reset it on
// success. Infinity and NaN are refused, so callers need only compare ranges. On failure out may
// already be overwritten.
bool parse_real(const std::string& s, double& out) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  return errno == 0 && end == s.c_str() + s.size() && std::isfinite(out);
}

// The first character must be a digit because strtoull by itself skips blanks and accepts a sign,
// and would turn "-1" into a huge positive number. Overflow shows in errno, trailing characters in
// the end pointer.
bool parse_count(const std::string& s, unsigned long long& out) {
  if (s.empty() || !std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  errno = 0;
  char* end = nullptr;
  out = std::strtoull(s.c_str(), &end, 10);
  return errno == 0 && end == s.c_str() + s.size();
}

// For options where 0 makes no sense, such as the mutation rate, which is later divided by.
double positive(const std::string& option, const std::string& v) {
  double x = 0;
  if (!parse_real(v, x) || !(x > 0)) throw UsageError{option + " needs a number above 0, not '" + v + "'"};
  return x;
}

// Both ends are allowed. The upper limit also protects the callers' casts: --demes goes into an
// int and --threads into an unsigned, and their limits of 100000 and 1024 fit both.
unsigned long long count_in(const std::string& option, const std::string& v, unsigned long long low,
                            unsigned long long high) {
  unsigned long long x = 0;
  if (!parse_count(v, x) || x < low || x > high)
    throw UsageError{option + " needs a whole number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ", not '" + v + "'"};
  return x;
}

// Keeps empty items, so callers can refuse them: "5:" gives "5" and "", and "a,,b" gives three
// items. An empty string gives no item at all.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string item;
  std::stringstream in(s);
  while (std::getline(in, item, sep)) out.push_back(item);
  // getline reports no empty item after a final separator, so it is added here. Without it "1:2:"
  // would split into two parts and pass as a valid range.
  if (!s.empty() && s.back() == sep) out.push_back("");
  return out;
}

// LOW:HIGH with 0 < LOW < HIGH.
void parse_range(const std::string& option, const std::string& v, double& low, double& high) {
  // Exactly two parts are required, so "1:2:3" is refused. LOW must be above 0 because the ranges
  // are for log-uniform priors, which have no logarithm to start from at 0.
  const std::vector<std::string> p = split(v, ':');
  if (p.size() != 2 || !parse_real(p[0], low) || !parse_real(p[1], high) || !(low > 0) || !(high > low))
    throw UsageError{option + " needs LOW:HIGH with 0 < LOW < HIGH, not '" + v + "'"};
}

// Works in two stages. CLI11 first sorts the arguments into plain strings, then each given option
// is converted and checked here, so that the messages are worded alike and say what was expected.
// Since all strings are in place before the checks start, rules between options do not depend on
// their order on the command line. Throws UsageError; help and version are returned through the
// references.
Settings parse_arguments(int argc, const char* const* argv, bool& help, bool& version) {
  Settings s;
  CLI::App app{"abcfit"};
  // Called without a name this removes CLI11's built-in help flag, which would leave parse by an
  // exception. The -h added below is then an ordinary flag that sets a bool.
  app.set_help_flag();
  // Arguments CLI11 does not know are kept in remaining() rather than thrown, and the loop after
  // the parse words the message for them.
  app.allow_extras();
  // A repeated option takes its last value. Options copy these defaults when they are added, so
  // this line has to stay before the first add_option.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  std::string format, gaps, terminal_gaps, max_input, models, gamma, gamma_prior, bias, demes,
      simulations, seed, threads, tolerance, stats, validate, chunk, mu, generation, predictive, draws;
  std::vector<std::string> priors, merge;
  bool complete = false;
  // disable_flag_override refuses a value attached to the flag, as in --help=false. The error
  // arrives below as an ArgumentMismatch.
  app.add_flag("-h,--help", help)->disable_flag_override();
  app.add_flag("--version", version)->disable_flag_override();
  app.add_option("--format", format);
  app.add_option("--gaps", gaps);
  app.add_option("--terminal-gaps", terminal_gaps);
  app.add_flag("--complete-deletion", complete)->disable_flag_override();
  app.add_option("--groups", s.groups);
  app.add_option("--max-input-size", max_input);
  app.add_option("--models", models);
  // Repeats add up here instead of replacing each other. allow_extra_args(false) limits each
  // --prior to one value; a vector option would otherwise go on taking the words after it, and
  // "--prior tau=1:20 file.fa" would swallow the alignment.
  app.add_option("--prior", priors)->allow_extra_args(false)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--gamma", gamma);
  app.add_option("--gamma-prior", gamma_prior);
  app.add_option("--bias", bias);
  app.add_option("--demes", demes);
  app.add_option("--simulations", simulations);
  app.add_option("--seed", seed);
  app.add_option("--threads", threads);
  app.add_option("--tolerance", tolerance);
  app.add_option("--statistics", stats);
  app.add_option("--validate", validate);
  app.add_option("--write-table", s.write_table);
  app.add_option("--read-table", s.read_table);
  app.add_option("--chunk", chunk);
  app.add_option("--merge", merge)->allow_extra_args(false)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--json", s.json);
  app.add_option("--mu", mu);
  app.add_option("--generation-time", generation);
  app.add_option("--predictive", predictive);
  app.add_option("--draws", draws);
  app.add_option("ALIGNMENT", s.alignment);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ArgumentMismatch& e) {
    // The option's name is cut from the front of CLI11's message, up to the first colon or blank,
    // and gets its dashes if it has none. This depends on the library's wording, as does the
    // search for "flag override" below. ArgumentMismatch is a ParseError, so its handler has to
    // come before the general one.
    const std::string what = e.what();
    std::string name = what.substr(0, what.find_first_of(": "));
    if (name.compare(0, 1, "-") != 0) name = "--" + name;
    if (what.find("flag override") != std::string::npos) throw UsageError{name + " takes no value"};
    throw UsageError{name + " needs a value"};
  } catch (const CLI::ParseError& e) {
    throw UsageError{e.what()};
  }
  // Only the first "--" is dropped. After it, a leftover that starts with a dash counts as a file
  // name and is refused as a second alignment, not as an unknown option. A lone "-" is also
  // treated as a file name, hence the size test.
  bool ended = false;
  for (const std::string& extra : app.remaining()) {
    if (!ended && extra == "--") {
      ended = true;
      continue;
    }
    if (!ended && extra.size() > 1 && extra[0] == '-') throw UsageError{"unknown option '" + extra + "'"};
    throw UsageError{"one alignment file only ('" + extra + "' is a second)"};
  }
  // Returns before any value is checked, so --help works beside a bad --gamma. Unknown options and
  // missing values have already been refused by now.
  if (help || version) return s;
  // Asks whether the option was on the command line, whatever its value. Testing the string for
  // emptiness would let --json "" pass as if it had not been given.
  auto given = [&](const char* name) { return app.count(name) > 0; };

  if (given("--format") && !mismatch::parse_format(format, s.format))
    throw UsageError{"unknown --format '" + format + "'"};
  if (given("--gaps")) {
    if (gaps == "missing") s.analysis.gaps = mismatch::GapMode::Missing;
    else if (gaps == "state") s.analysis.gaps = mismatch::GapMode::State;
    else throw UsageError{"--gaps takes missing or state, not '" + gaps + "'"};
  }
  if (given("--terminal-gaps")) {
    if (terminal_gaps == "missing") s.analysis.terminal_gaps_are_states = false;
    else if (terminal_gaps == "state") s.analysis.terminal_gaps_are_states = true;
    else throw UsageError{"--terminal-gaps takes missing or state, not '" + terminal_gaps + "'"};
  }
  if (complete) s.analysis.deletion = mismatch::Deletion::Complete;
  if (given("--max-input-size")) {
    std::string digits = max_input;
    unsigned shift = 0;
    if (!digits.empty()) {
      const char last = static_cast<char>(std::toupper(static_cast<unsigned char>(digits.back())));
      // K, M and G are powers of two, taken as a left shift: "64k" gives shift 10 and digits "64",
      // so 64 x 1024 = 65536 bytes. No suffix gives shift 0, and the last digit stays.
      shift = last == 'K' ? 10 : last == 'M' ? 20 : last == 'G' ? 30 : 0;
      if (shift) digits.pop_back();
    }
    unsigned long long v = 0;
    // The limit is compared before shifting, since a shift past 64 bits would silently lose the
    // high bits. With K the largest number accepted is 2^54 - 1.
    if (!parse_count(digits, v) || v == 0 || v > (~0ULL >> shift))
      throw UsageError{"--max-input-size needs a size above 0 in bytes (suffix K, M or G), not '" + max_input + "'"};
    s.max_input_bytes = v << shift;
  }
  if (given("--models")) {
    const demography_model::model_list list = demography_model::parse_model_list(models);
    if (!list.error.empty()) throw UsageError{"--models: " + list.error};
    // The default list has to go first, or the chosen models would be added to it. Names are
    // stored as the registry gives them, not as typed, with all and both already expanded by
    // parse_model_list.
    s.models.clear();
    for (const demography_model::demography* d : list.models) s.models.push_back(d->name());
  }
  for (const std::string& p : priors) {
    // "demographic.tau=1:20" splits at the first "=" into the name and the range, then the name at
    // its first dot into model "demographic" and parameter "tau". Without a dot the model stays
    // empty, which means every model with that parameter. The model is checked here; the
    // parameter's name is not.
    const std::size_t eq = p.find('=');
    if (eq == std::string::npos || eq == 0)
      throw UsageError{"--prior needs [MODEL.]NAME=LOW:HIGH, not '" + p + "'"};
    Prior prior;
    std::string name = p.substr(0, eq);
    const std::size_t dot = name.find('.');
    if (dot != std::string::npos) {
      prior.model = name.substr(0, dot);
      name = name.substr(dot + 1);
      if (!find_model(prior.model)) throw UsageError{"--prior: unknown model '" + prior.model + "'"};
    }
    prior.parameter = name;
    parse_range("--prior " + p.substr(0, eq), p.substr(eq + 1), prior.low, prior.high);
    s.priors.push_back(prior);
  }
  if (given("--gamma")) {
    double a = 0;
    if (!parse_real(gamma, a) || a < 0) throw UsageError{"--gamma needs a number of at least 0, not '" + gamma + "'"};
    s.rates.alpha = a;
  }
  if (given("--gamma-prior")) {
    if (given("--gamma")) throw UsageError{"--gamma and --gamma-prior cannot be used together"};
    parse_range("--gamma-prior", gamma_prior, s.rates.alpha_low, s.rates.alpha_high);
    // alpha_drawn() looks only at alpha_low, which parse_range guarantees is above 0. The fixed
    // alpha is cleared so that the default 0.25 does not stay in the settings of a run that draws
    // it.
    s.rates.alpha = 0;
  }
  if (given("--bias")) {
    double b = 0;
    if (!parse_real(bias, b) || b < 0 || b > 1) throw UsageError{"--bias needs a number from 0 to 1, not '" + bias + "'"};
    s.rates.transition = b;
  }
  if (given("--demes")) s.demes = static_cast<int>(count_in("--demes", demes, 2, 100000));
  if (given("--simulations")) s.simulations = count_in("--simulations", simulations, 10, 100000000);
  if (given("--seed")) {
    s.seed = count_in("--seed", seed, 0, kMaxSeed);
    s.seed_given = true;
  }
  if (given("--threads")) s.threads = static_cast<unsigned>(count_in("--threads", threads, 1, 1024));
  if (given("--tolerance")) {
    double t = 0;
    if (!parse_real(tolerance, t) || !(t > 0) || t > 1)
      throw UsageError{"--tolerance needs a number above 0 and at most 1, not '" + tolerance + "'"};
    s.inference.tolerance = t;
  }
  if (given("--statistics")) {
    for (const std::string& name : split(stats, ',')) {
      // Stored as indices, in the order typed. An unknown name, the empty one after a trailing
      // comma included, lists the known statistics in the message.
      const int j = statistic_index(name);
      if (j < 0) {
        std::string known;
        for (const Statistic& st : statistics()) known += (known.empty() ? "" : ", ") + std::string(st.name);
        throw UsageError{"--statistics: unknown statistic '" + name + "' (known: " + known + ")"};
      }
      s.inference.statistics.push_back(j);
    }
  }
  if (given("--validate")) s.validate = count_in("--validate", validate, 1, 100000);
  if (given("--chunk")) {
    const std::vector<std::string> p = split(chunk, '/');
    unsigned long long i = 0, k = 0;
    if (p.size() != 2 || !parse_count(p[0], i) || !parse_count(p[1], k) || k == 0 || i == 0 || i > k || k > 100000)
      throw UsageError{"--chunk needs I/K with 1 <= I <= K, not '" + chunk + "'"};
    s.chunk = i - 1;
    s.chunks = k;
    s.chunked = true;
    if (s.write_table.empty()) throw UsageError{"--chunk needs --write-table FILE"};
  }
  // Both forms work and can be mixed: --merge a,b and --merge a --merge b give the same list.
  // Empty names are skipped, so "--merge ," ends up with no file and is refused by the next check.
  for (const std::string& m : merge)
    for (const std::string& f : split(m, ','))
      if (!f.empty()) s.merge.push_back(f);
  if (given("--merge") && s.merge.empty()) throw UsageError{"--merge needs table files"};
  if (!s.merge.empty() && !s.read_table.empty()) throw UsageError{"--merge and --read-table cannot be used together"};
  if (s.chunked && (!s.merge.empty() || !s.read_table.empty()))
    throw UsageError{"--chunk builds a table: not with --merge or --read-table"};
  if (given("--mu")) s.mu = positive("--mu", mu);
  if (given("--generation-time")) {
    if (!given("--mu")) throw UsageError{"--generation-time needs --mu"};
    s.generation_time = positive("--generation-time", generation);
  }
  if (given("--predictive")) s.predictive = count_in("--predictive", predictive, 0, 100000);
  if (given("--draws")) s.draws = count_in("--draws", draws, 0, 100000000);
  if (given("--json") && s.json.empty()) throw UsageError{"--json needs a file name"};
  // The alignment may be missing in one case only: merging chunks just to write the merged table.
  // run_cli then returns before it would read a sample.
  if (s.alignment.empty() && !(s.merge.size() && !s.write_table.empty()))
    throw UsageError{"no alignment file given"};
  if (!s.groups.empty() && !s.read_table.empty())
    throw UsageError{"--read-table serves one sample: not with --groups (groups of one shape share a table "
                     "within a run)"};
  return s;
}

// Significant digits, not decimals: with the default 4, 12345.6 prints as 1.235e+04. Values that
// could not be computed print as NA.
std::string g(double v, int digits = 4) {
  if (!std::isfinite(v)) return "NA";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*g", digits, v);
  return buf;
}

// All that one sample gathers on its way through the passes of run_cli. It is created there by
// listing the fields in order, in two places, so a new or moved field has to be matched in both.
struct SampleRun {
  std::string label, group;
  Matrix data;
  Shape shape;
  Summary summary;
  std::vector<double> observed;
  TableSettings table_settings;
  // Not owned. It points to the table read or merged at the start, or into the map of tables built
  // in this run, and both outlive the runs' use. Null marks a sample that was left out, which the
  // later passes test for.
  const Table* table = nullptr;
  double table_seconds = 0;
  bool table_built = false;
  Inference inference;
  bool validated = false;
  Validation validation;
  Predictive predictive;
  std::string head;  // the console lines of the data, table and priors
};

using json = nlohmann::ordered_json;

// JSON has no NaN or infinity, so a value that could not be computed becomes null.
json number(double v) {
  if (!std::isfinite(v)) return nullptr;
  return v;
}

// Times and sizes in real units (u = mu x sites per generation).
struct Units {
  // A rate of 0 means --mu was not given, and no real units are printed. A generation of 0 leaves
  // out only the years.
  double u = 0, generation = 0;
  bool on() const { return u > 0; }
};

// A bound in the console: its value, or words when it sits at the prior's
// edge (not a value of the data).
std::string side(double v, bool at_edge, double f = 1) { return at_edge ? "at the prior's edge" : g(v * f); }

// Flag indices follow kIntervalLevel: 0 is 50%, 1 is 90% and 2 is 95%. The console shows the first
// and the last; the 90% interval appears only in the JSON.
std::string interval_line(const ParameterPosterior& p) {
  return g(p.median) + "   50%: " + side(p.low50, p.low_at_edge[0]) + " ... " +
         side(p.high50, p.high_at_edge[0]) + "   95%: " + side(p.low95, p.low_at_edge[2]) + " ... " +
         side(p.high95, p.high_at_edge[2]);
}

// The line under a parameter with a side at the prior's edge: which, and
// the measure that says so.
void print_edges(std::ostream& out, const ParameterPosterior& p) {
  if (!p.any_at_edge()) return;
  const char* names[kIntervalLevels] = {"50%", "90%", "95%"};
  // The first turn handles the lower side, the second the upper. All levels at the edge share one
  // line, such as "lower bound (90%, 95%)", because the edge density belongs to the side and not
  // to a level.
  for (int lower = 1; lower >= 0; --lower) {
    std::string levels;
    for (int l = 0; l < kIntervalLevels; ++l)
      if (lower ? p.low_at_edge[l] : p.high_at_edge[l]) levels += (levels.empty() ? "" : ", ") + std::string(names[l]);
    if (levels.empty()) continue;
    out << "        " << (lower ? "lower" : "upper") << " bound (" << levels
        << ") at the edge of the prior, not bounded by the data: posterior density "
        << g((lower ? p.low_edge_density : p.high_edge_density), 2) << " of its peak next to "
        << g(lower ? p.prior_low : p.prior_high) << "\n";
  }
}

void print_units(std::ostream& out, const ParameterPosterior& p, const Units& u) {
  if (!u.on()) return;
  // Time is s = 2ut and size is theta = 2Nu, so dividing by 2u turns tau into generations and
  // theta into N with one factor. With u = 0.00016 the factor is 3125, and tau = 4 becomes 12500
  // generations. Parameters other than tau and the thetas, such as growth or alpha, get no line.
  const double f = 1 / (2 * u.u);
  const bool lo = p.low_at_edge[2], hi = p.high_at_edge[2];
  if (p.name == "tau") {
    out << "        in generations   " << g(p.median * f) << "   95%: " << side(p.low95, lo, f) << " ... "
        << side(p.high95, hi, f) << "\n";
    if (u.generation > 0)
      out << "        in years         " << g(p.median * f * u.generation) << "   95%: "
          << side(p.low95, lo, f * u.generation) << " ... " << side(p.high95, hi, f * u.generation) << "\n";
  } else if (p.name.compare(0, 5, "theta") == 0) {
    out << "        size N           " << g(p.median * f) << "   95%: " << side(p.low95, lo, f) << " ... "
        << side(p.high95, hi, f) << "\n";
  }
}

// A side at the prior's edge is null in the JSON, with at_prior_edge saying so.
json pair_of(double low, double high, bool low_at_edge, bool high_at_edge, double f = 1) {
  // The factor turns the bounds into real units. It is not applied to a bound at the edge, which
  // stays null whatever the unit.
  return {low_at_edge ? json(nullptr) : number(low * f), high_at_edge ? json(nullptr) : number(high * f)};
}

// The interval bounds hide a side at the prior's edge, while at_prior_edge and prior_edge_density
// give the flag and the measure behind it. A reader can so tell a null caused by the prior from a
// number that could not be computed.
json posterior_json(const ParameterPosterior& p, const Units& u) {
  json x;
  x["name"] = p.name;
  x["median"] = number(p.median);
  x["interval50"] = pair_of(p.low50, p.high50, p.low_at_edge[0], p.high_at_edge[0]);
  x["interval90"] = pair_of(p.low90, p.high90, p.low_at_edge[1], p.high_at_edge[1]);
  x["interval95"] = pair_of(p.low95, p.high95, p.low_at_edge[2], p.high_at_edge[2]);
  x["prior"] = {number(p.prior_low), number(p.prior_high)};
  x["regression"] = p.regression_ok;
  x["at_prior_edge"] = {{"interval50", {p.low_at_edge[0], p.high_at_edge[0]}},
                        {"interval90", {p.low_at_edge[1], p.high_at_edge[1]}},
                        {"interval95", {p.low_at_edge[2], p.high_at_edge[2]}}};
  x["prior_edge_density"] = {number(p.low_edge_density), number(p.high_edge_density)};
  // The same conversion as print_units, so the two must change together. Only the median and the
  // 95% interval are converted, and real_units is absent without --mu.
  if (u.on() && (p.name == "tau" || p.name.compare(0, 5, "theta") == 0)) {
    const double f = 1 / (2 * u.u);
    json r;
    r["unit"] = p.name == "tau" ? "generations" : "individuals";
    r["median"] = number(p.median * f);
    r["interval95"] = pair_of(p.low95, p.high95, p.low_at_edge[2], p.high_at_edge[2], f);
    if (p.name == "tau" && u.generation > 0) {
      r["years_median"] = number(p.median * f * u.generation);
      r["years_interval95"] =
          pair_of(p.low95, p.high95, p.low_at_edge[2], p.high_at_edge[2], f * u.generation);
    }
    x["real_units"] = r;
  }
  return x;
}

// Different names can give the same result: "a b" and "a_b" both become "a_b". run_cli therefore
// checks the groups for clashes before it builds tables.
std::string file_safe(const std::string& name) {
  std::string out;
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    out += (std::isalnum(u) || c == '.' || c == '-' || c == '_') ? c : '_';
  }
  return out;
}

// Writes beside the target and renames at the end, so a failed write leaves an earlier file of
// that name as it was. The process number in the temporary name keeps two runs writing to one
// target from sharing it. Returns false on any failure, with the temporary file removed if it had
// been opened.
bool write_text(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp" + std::to_string(static_cast<long>(::getpid()));
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    // Buffered text may meet a full disk only when it is flushed, so the state is tested after the
    // flush. The inner block closes the stream before the rename.
    out.flush();
    if (!out) {
      std::remove(tmp.c_str());
      return false;
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace

// Puts the chosen sequences into one matrix, row k being members[k], with the gap options already
// applied. Code that uses the matrix therefore needs no knowledge of --gaps or --terminal-gaps.
// Members must be valid row indices of the alignment, and each row as long as its number of
// columns.
Matrix matrix_of(const mismatch::Alignment& a, const std::vector<std::size_t>& members,
                 const mismatch::AnalysisOptions& o) {
  Matrix m;
  m.n = members.size();
  m.columns = a.columns();
  m.cells.resize(m.n * m.columns);
  for (std::size_t k = 0; k < members.size(); ++k) {
    // A copy, because the gap codes are rewritten below and the alignment is shared by all groups.
    std::vector<std::uint8_t> row = a.rows[members[k]];
    if (o.gaps == mismatch::GapMode::Missing) {
      for (auto& c : row)
        if (c == mismatch::kGap) c = mismatch::kMissing;
    } else if (!o.terminal_gaps_are_states) {
      // Gap and missing are the highest codes, so >= kGap means "not a base" and the loop runs to
      // the first base from this end. Missing cells between end gaps do not stop it. The row - - A
      // - C - becomes ? ? A - C ?, with ? for missing: the inner gap stays a state.
      for (auto it = row.begin(); it != row.end() && *it >= mismatch::kGap; ++it) *it = mismatch::kMissing;
      for (auto it = row.rbegin(); it != row.rend() && *it >= mismatch::kGap; ++it) *it = mismatch::kMissing;
    }
    std::copy(row.begin(), row.end(), m.cells.begin() + k * m.columns);
  }
  return m;
}

// Returns the exit status and writes only to the two streams it is given, apart from the files
// asked for. Command line errors are settled first, then the whole run sits in one try block whose
// handlers give status 1; failed writes return 4 from where they happen.
int run_cli(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  bool help = false, version = false;
  Settings s;
  try {
    s = parse_arguments(argc, argv, help, version);
  } catch (const UsageError& e) {
    err << "abcfit: " << e.message << "\n(abcfit --help lists the options)\n";
    return 2;
  }
  if (help) {
    out << kUsage;
    return 0;
  }
  if (version) {
    out << "abcfit " << PROJECT_VERSION_STRING << "\n";
    return 0;
  }
  if (!s.seed_given) {
    std::random_device rd;
    // Two draws are joined to fill 64 bits, the first widened before the shift so that its bits
    // are not lost. The mask then keeps the low 53, so a drawn seed is one that --seed accepts and
    // the run can be repeated.
    s.seed = ((static_cast<std::uint64_t>(rd()) << 32) ^ rd()) & kMaxSeed;
  }
  const unsigned threads = s.threads ? s.threads : common::usable_cores();
  const Deletion deletion =
      s.analysis.deletion == mismatch::Deletion::Complete ? Deletion::Complete : Deletion::Pairwise;
  const auto clock = [] { return std::chrono::steady_clock::now(); };
  auto seconds_since = [&](std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(clock() - t).count();
  };

  try {
    // Merged chunks: one table, checked, perhaps written.
    Table given_table;
    bool have_given = false;
    if (!s.merge.empty()) {
      // The chunks stay in memory until this block ends, so merging needs room for them and the
      // merged table together.
      std::vector<Table> chunks;
      for (const std::string& f : s.merge) chunks.push_back(read_table(f));
      given_table = merge_tables(chunks);
      have_given = true;
      out << "merged " << chunks.size() << " chunks: " << given_table.rows() << " simulations\n";
      if (!s.write_table.empty()) {
        // Caught here and not by the handlers below, which would report status 1: a table that
        // cannot be written is status 4, while one that cannot be read is 1.
        try {
          write_table(given_table, s.write_table);
        } catch (const Error& e) {
          err << "abcfit: " << e.what() << "\n";
          return 4;
        }
        out << "wrote " << s.write_table << "\n";
      }
      if (s.alignment.empty()) return 0;
    } else if (!s.read_table.empty()) {
      given_table = read_table(s.read_table);
      have_given = true;
    }

    const mismatch::Alignment alignment = mismatch::read_alignment(s.alignment, s.format, s.max_input_bytes);
    std::vector<SampleRun> runs;
    if (s.groups.empty()) {
      std::vector<std::size_t> all(alignment.rows.size());
      for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
      runs.push_back({"all sequences", "", matrix_of(alignment, all, s.analysis), {}, {}, {}, {}, nullptr, 0,
                      false, {}, false, {}, {}, {}});
    } else {
      std::vector<std::string> unassigned;
      const std::vector<mismatch::Group> groups =
          mismatch::read_groups(s.groups, alignment, unassigned, s.max_input_bytes);
      for (const mismatch::Group& gr : groups)
        runs.push_back({"group " + gr.name, gr.name, matrix_of(alignment, gr.members, s.analysis), {}, {}, {}, {},
                        nullptr, 0, false, {}, false, {}, {}, {}});
      // One table file per group: two names that become one file name would
      // write the second group's table over the first's.
      if (!s.write_table.empty()) {
        // Maps each file name to the group that claimed it; emplace leaves an earlier entry alone
        // and reports that it was there. Checked before any simulation, so a clash costs no
        // computing time.
        std::map<std::string, std::string> file_of;
        for (const mismatch::Group& gr : groups) {
          const auto [at, fresh] = file_of.emplace(file_safe(gr.name), gr.name);
          if (!fresh)
            throw Error("groups '" + at->second + "' and '" + gr.name + "' would write one table file (" +
                        s.write_table + "." + at->first + "); rename one of them");
        }
      }
      if (!unassigned.empty())
        out << unassigned.size() << " sequences are in no group and left out\n";
    }

    out << "abcfit " << PROJECT_VERSION_STRING << ": " << s.alignment << " ("
        << (s.analysis.deletion == mismatch::Deletion::Complete ? "complete" : "pairwise") << " deletion, gaps "
        << (s.analysis.gaps == mismatch::GapMode::State ? "a state" : "missing data") << ")\n";
    out << "rates: " << (s.rates.alpha_drawn() ? "gamma, alpha drawn from " + g(s.rates.alpha_low) + " ... " + g(s.rates.alpha_high)
                         : s.rates.alpha > 0 ? "gamma, alpha " + g(s.rates.alpha) : std::string("equal among sites"))
        << "; transition bias " << g(s.rates.transition) << "; seed " << s.seed << "; " << threads << " threads\n";

    // Tables built in this run, shared by samples of one shape and settings.
    std::map<std::string, Table> built;
    // 1. Each sample's statistics and table (the tables use every thread);
    //    their console lines are kept for 3.
    for (SampleRun& r : runs) {
      std::ostringstream out;  // this sample's lines, printed with its results
      // The destructor saves the text on every way out of the loop body, the continue for a small
      // sample included. It is declared after the stream, so it is destroyed first and the stream
      // is still there to read.
      struct Keep {
        SampleRun& r;
        std::ostringstream& text;
        ~Keep() { r.head = text.str(); }
      } keep{r, out};
      out << "\n" << r.label << ": " << r.data.n << " sequences, " << r.data.columns << " sites\n";
      if (r.data.n < 4) {
        out << "  left out: fewer than 4 sequences\n";
        // The table pointer stays null, so this sample skips the inference, the report and the
        // table files. The JSON still lists it, with the reason.
        continue;
      }
      const neutrality::EwensTable ewens(r.data.n);
      r.shape = shape_of(r.data, deletion);
      r.summary = summarise(r.data, deletion, ewens);
      r.observed = statistic_values(r.summary);
      out << "  statistics of the data:";
      for (std::size_t j = 0; j < r.observed.size(); ++j)
        out << (j % 6 == 0 ? "\n    " : "  ") << statistics()[j].name << " " << g(r.observed[j]);
      out << "\n";
      TableSettings& ts = r.table_settings;
      ts.models = s.models;
      ts.rates = s.rates;
      ts.demes = s.demes;
      ts.simulations = s.simulations;
      ts.seed = s.seed;
      ts.threads = threads;
      ts.chunk = s.chunk;
      ts.chunks = s.chunks;
      if (have_given) {
        ts.priors = s.priors;  // only the ones given are compared
        for (Prior& p : ts.priors)
          if (p.model.empty()) {
            // Expand "NAME" to every model of the table with that parameter.
            std::vector<Prior> expanded;
            for (const Prior& q : given_table.settings.priors)
              if (q.parameter == p.parameter) expanded.push_back({q.model, q.parameter, p.low, p.high});
            if (expanded.empty()) throw Error("--prior " + p.parameter + ": the table's models have no such parameter");
            p = expanded.front();
            for (std::size_t k = 1; k < expanded.size(); ++k) ts.priors.push_back(expanded[k]);
          }
        // The settings of this run, the shape and the priors given by the user must fit the table.
        // An empty answer means that they do; otherwise the reason goes into the error and the run
        // ends.
        const std::string why = table_mismatch(given_table, r.shape, ts);
        if (!why.empty()) throw Error("the table cannot serve this sample: " + why);
        r.table = &given_table;
        // From here on the table's own settings count: the priors printed below are those it was
        // simulated from, also where the user gave none.
        ts = given_table.settings;
      } else {
        // The default ranges scale with this sample's mean number of differences. Groups of equal
        // shape but different means therefore usually get different priors and tables of their
        // own.
        ts.priors = priors_for(s.models, r.summary.mean, s.priors);
        // The models, rates, demes, seed and chunk are the same for every sample of a run, so only
        // the shape and the prior bounds go into the key. An option that could differ between
        // samples would have to be added to it.
        std::ostringstream key;
        key << r.shape.fingerprint();
        for (const Prior& p : ts.priors) key << " " << p.low << " " << p.high;
        auto it = built.find(key.str());
        if (it == built.end()) {
          const auto start = clock();
          Table t = build_table(r.shape, ts);
          r.table_seconds = seconds_since(start);
          r.table_built = true;
          it = built.emplace(key.str(), std::move(t)).first;
          out << "  reference table: " << s.models.size() << " models x " << s.simulations / s.chunks
              << (s.chunked ? " simulations (chunk " + std::to_string(s.chunk + 1) + " of " + std::to_string(s.chunks) + ")"
                            : std::string(" simulations"))
              << " in " << g(r.table_seconds, 3) << " s (" << g(1e6 * r.table_seconds * threads / std::max<std::size_t>(1, it->second.rows()), 3)
              << " us of one core per simulation)\n";
        } else {
          out << "  reference table: the one of an earlier sample of the same shape and priors\n";
        }
        // A std::map does not move its entries when others are inserted, so this pointer stays
        // valid while later samples add their tables. A vector or a hash map with open addressing
        // could not replace it here.
        r.table = &it->second;
      }
      out << "  priors (log-uniform):";
      // Starts a new line whenever the model changes, which gives one line per model as long as
      // the priors of a model stand together.
      std::string last_model;
      for (const Prior& p : ts.priors) {
        if (p.model != last_model) out << "\n    " << p.model << ":";
        last_model = p.model;
        out << "  " << p.parameter << " " << g(p.low) << " ... " << g(p.high);
      }
      out << "\n";
    }

    // 2. The inferences, one sample per thread (each is one pass over its
    //    table); the statistics' scales once per table.
    const std::vector<int> used = s.inference.statistics.empty() ? default_statistics() : s.inference.statistics;
    // Keyed by the table's address, so samples that share a table share its scales. Filled
    // completely before the threads start; they only read it, through at(), which never inserts.
    std::map<const Table*, std::vector<double>> scales_of;
    for (const SampleRun& r : runs)
      if (r.table && !s.chunked && !scales_of.count(r.table)) scales_of[r.table] = statistic_scales(*r.table, used);
    {
      // Hands out the samples: fetch_add gives each index to one thread, which writes only to that
      // sample's inference. No lock is needed, and a slow sample does not hold up the others.
      std::atomic<std::size_t> next{0};
      auto work = [&]() {
        for (std::size_t i; (i = next.fetch_add(1)) < runs.size();) {
          SampleRun& r = runs[i];
          if (r.table && !s.chunked) r.inference = infer(*r.table, r.observed, s.inference, scales_of.at(r.table));
        }
      };
      std::vector<std::thread> pool;
      // Starts at 1 because the calling thread works too. There are never more threads than
      // samples, so a single sample starts none.
      for (unsigned i = 1; i < std::min<std::size_t>(threads, runs.size()); ++i) pool.emplace_back(work);
      work();
      for (std::thread& th : pool) th.join();
    }

    // 3. Each sample's report: its lines of 1, the inference, the
    //    predictive band and the validation.
    for (SampleRun& r : runs) {
      out << r.head;
      // A chunk is only part of a table, so no inference was run on it, and its report ends with
      // the lines of the first pass.
      if (!r.table || s.chunked) continue;
      const std::vector<double>& scales = scales_of.at(r.table);
      const Inference& inf = r.inference;
      out << "  statistics compared:";
      for (const std::string& n : inf.statistics_used) out << " " << n;
      out << "\n  kept " << inf.kept << " of " << r.table->rows() << " simulations (tolerance "
          << g(s.inference.tolerance) << ")\n";
      out << "  model            probability   share kept\n";
      for (const ModelPosterior& m : inf.models) {
        char line[200];
        std::snprintf(line, sizeof line, "  %-16s %11.3f   %10.3f%s\n", m.name.c_str(), m.probability, m.raw_share,
                      &m == &inf.models[inf.chosen] ? "   <- chosen" : "");
        out << line;
      }
      if (!inf.logistic_ok) out << "  NOTE: the logistic regression failed; the probabilities are the shares kept\n";
      Units units;
      if (s.mu > 0) {
        // The rate is per site and the sizes and times are for the whole stretch, so it is
        // multiplied by all columns of the alignment, whatever the deletion option leaves out of
        // the statistics.
        units.u = s.mu * static_cast<double>(r.data.columns);
        units.generation = s.generation_time;
      }
      for (const ModelPosterior& m : inf.models) {
        out << "  " << m.name << " (" << m.kept << " simulations kept): median, 50% and 95% intervals\n";
        for (const ParameterPosterior& p : m.parameters) {
          char name[32];
          std::snprintf(name, sizeof name, "    %-8s ", p.name.c_str());
          out << name << interval_line(p) << (p.regression_ok ? "" : "   (no regression adjustment)") << "\n";
          print_edges(out, p);
          print_units(out, p, units);
        }
      }
      // The band is not printed; it goes into the JSON. This pass takes the samples one at a time,
      // so each band and each validation can use all the threads.
      if (s.predictive > 0)
        r.predictive = predictive_band(r.shape, *r.table, inf, s.predictive, s.seed, threads);

      if (s.validate > 0) {
        const auto start = clock();
        r.validation = validate(*r.table, s.inference, scales, s.validate, threads);
        r.validated = true;
        const Validation& v = r.validation;
        out << "  validation on " << v.samples << " of the table's simulations (" << g(seconds_since(start), 3)
            << " s): coverage of the intervals (SE)\n";
        out << "    model        parameter   n     50%          90%          95%\n";
        for (const Coverage& c : v.coverage) {
          // Binomial standard error of a coverage: with 100 samples and a share of 0.9 it is
          // sqrt(0.09 / 100) = 0.03. Without samples it is 0, which avoids a division by zero.
          auto se = [&](double p) { return c.samples ? std::sqrt(p * (1 - p) / c.samples) : 0.0; };
          char line[240];
          std::snprintf(line, sizeof line, "    %-12s %-9s %4zu   %.3f (%.3f)  %.3f (%.3f)  %.3f (%.3f)\n",
                        c.model.c_str(), c.parameter.c_str(), c.samples, c.cover50, se(c.cover50), c.cover90,
                        se(c.cover90), c.cover95, se(c.cover95));
          out << line;
        }
        out << "    model choice (rows: true model; columns: chosen)\n      " << std::string(14, ' ');
        for (const std::string& m : r.table->settings.models) {
          char h[32];
          std::snprintf(h, sizeof h, "%12.12s", m.c_str());
          out << h;
        }
        out << "\n";
        // Rows and columns both follow the order of the table's models, the same order as the
        // heading above.
        for (std::size_t a = 0; a < v.confusion.size(); ++a) {
          char h[40];
          std::snprintf(h, sizeof h, "      %-14s", r.table->settings.models[a].c_str());
          out << h;
          for (std::size_t b = 0; b < v.confusion[a].size(); ++b) {
            char c[32];
            std::snprintf(c, sizeof c, "%12zu", v.confusion[a][b]);
            out << c;
          }
          out << "\n";
        }
        out << "    calibration (stated probability: mean stated, share true, count)\n";
        for (std::size_t b = 0; b < v.calibration.size(); ++b) {
          const Validation::Bin& bin = v.calibration[b];
          // An empty bin has no mean to show. The console leaves it out; the JSON keeps it with
          // nulls, so that its list still has all the bins.
          if (!bin.count) continue;
          char line[160];
          std::snprintf(line, sizeof line, "      %.1f-%.1f   %.3f   %.3f   %zu\n", b / 10.0, (b + 1) / 10.0, bin.stated,
                        bin.observed, bin.count);
          out << line;
        }
        if (v.failures.empty()) out << "    validation passed\n";
        else
          for (const std::string& f : v.failures) out << "    VALIDATION FAILED: " << f << "\n";
      }
    }

    // Tables to write (with groups, one per group: FILE.GROUP).
    if (!s.write_table.empty() && s.merge.empty()) {
      for (const SampleRun& r : runs) {
        if (!r.table) continue;
        const std::string path = s.groups.empty() ? s.write_table : s.write_table + "." + file_safe(r.group);
        try {
          write_table(*r.table, path);
        } catch (const Error& e) {
          err << "abcfit: " << e.what() << "\n";
          return 4;
        }
        out << "wrote " << path << "\n";
      }
    }

    // Written last, after the reports, and never for a chunk, which has no inference to describe.
    if (!s.json.empty() && !s.chunked) {
      json d;
      d["format"] = "abcfit-result";
      d["format_version"] = 1;
      d["program"] = {{"name", "abcfit"}, {"version", PROJECT_VERSION_STRING}};
      d["alignment"] = s.alignment;
      d["gaps"] = s.analysis.gaps == mismatch::GapMode::State ? "state" : "missing";
      d["deletion"] = deletion == Deletion::Complete ? "complete" : "pairwise";
      d["seed"] = s.seed;
      json list = json::array();
      for (const SampleRun& r : runs) {
        json x;
        x["group"] = r.group.empty() ? json(nullptr) : json(r.group);
        x["sequences"] = r.data.n;
        x["sites"] = r.data.columns;
        if (!r.table) {
          x["left_out"] = "fewer than 4 sequences";
          list.push_back(x);
          continue;
        }
        json st = json::object();
        for (std::size_t j = 0; j < r.observed.size(); ++j) st[statistics()[j].name] = number(r.observed[j]);
        x["statistics"] = st;
        x["statistics_used"] = r.inference.statistics_used;
        const TableSettings& ts = r.table->settings;
        // Taken from the table and not from the command line, so the document describes the
        // simulations really used. The seconds are null for a table that was read, merged or built
        // for an earlier sample; either alpha or alpha_prior is null, depending on whether alpha
        // was drawn.
        x["table"] = {{"models", ts.models},
                      {"simulations_per_model", ts.simulations},
                      {"rows", r.table->rows()},
                      {"seed", ts.seed},
                      {"seconds", r.table_built ? number(r.table_seconds) : json(nullptr)},
                      {"alpha", ts.rates.alpha_drawn() ? json(nullptr) : json(ts.rates.alpha)},
                      {"alpha_prior", ts.rates.alpha_drawn() ? json{ts.rates.alpha_low, ts.rates.alpha_high} : json(nullptr)},
                      {"transition", ts.rates.transition},
                      {"demes", ts.demes}};
        x["tolerance"] = s.inference.tolerance;
        x["kept"] = r.inference.kept;
        x["logistic_regression"] = r.inference.logistic_ok;
        x["chosen"] = ts.models[r.inference.chosen];
        Units units;
        if (s.mu > 0) {
          units.u = s.mu * static_cast<double>(r.data.columns);
          units.generation = s.generation_time;
        }
        json ms = json::array();
        for (const ModelPosterior& m : r.inference.models) {
          json mj;
          mj["name"] = m.name;
          mj["probability"] = number(m.probability);
          mj["raw_share"] = number(m.raw_share);
          mj["kept"] = m.kept;
          json ps = json::array();
          for (const ParameterPosterior& p : m.parameters) ps.push_back(posterior_json(p, units));
          mj["parameters"] = ps;
          // The adjusted draws and their weights, for the figure's densities
          // (every k-th when there are more than --draws).
          if (s.draws > 0 && !m.weights.empty()) {
            // Rounded up, so that at most --draws values remain: 2500 draws with a limit of 1000
            // give step 3 and 834 values. Draws and weights are thinned with the same step, which
            // keeps each weight beside its draw.
            const std::size_t step = (m.weights.size() + s.draws - 1) / s.draws;
            json dr = json::object();
            for (std::size_t p = 0; p < m.parameters.size() && p < m.draws.size(); ++p) {
              json v = json::array();
              for (std::size_t i = 0; i < m.draws[p].size(); i += step) v.push_back(std::stod(g(m.draws[p][i], 6)));
              dr[m.parameters[p].name] = v;
            }
            json wv = json::array();
            for (std::size_t i = 0; i < m.weights.size(); i += step) wv.push_back(std::stod(g(m.weights[i], 4)));
            mj["draws"] = {{"values", dr}, {"weights", wv}};
          }
          ms.push_back(mj);
        }
        x["models"] = ms;
        json dist = json::array();
        for (std::uint64_t c : r.summary.distribution) dist.push_back(c);
        x["mismatch"] = {{"pairs", r.summary.pairs}, {"observed", dist}};
        if (!r.predictive.low.empty())
          x["predictive"] = {{"model", ts.models[r.inference.chosen]},
                             {"samples", r.predictive.samples},
                             {"median", r.predictive.median},
                             {"low95", r.predictive.low},
                             {"high95", r.predictive.high}};
        if (r.validated) {
          const Validation& v = r.validation;
          json cov = json::array();
          for (const Coverage& c : v.coverage) {
            auto se = [&](double p) { return c.samples ? std::sqrt(p * (1 - p) / c.samples) : 0.0; };
            cov.push_back({{"model", c.model},
                           {"parameter", c.parameter},
                           {"samples", c.samples},
                           {"cover50", c.cover50},
                           {"cover90", c.cover90},
                           {"cover95", c.cover95},
                           {"se50", se(c.cover50)},
                           {"se90", se(c.cover90)},
                           {"se95", se(c.cover95)}});
          }
          json cal = json::array();
          for (const Validation::Bin& b : v.calibration)
            cal.push_back({{"stated", number(b.count ? b.stated : NAN)},
                           {"observed", number(b.count ? b.observed : NAN)},
                           {"count", b.count}});
          x["validation"] = {{"samples", v.samples},
                             {"coverage", cov},
                             {"confusion", v.confusion},
                             {"calibration", cal},
                             {"passed", v.failures.empty()},
                             {"failures", v.failures}};
        }
        list.push_back(x);
      }
      d["samples"] = list;
      // Names taken from the input may hold bytes that are not UTF-8. With the replace handler
      // they become the replacement character; by default dump would throw an exception that none
      // of the handlers below catches.
      if (!write_text(s.json, d.dump(2, ' ', false, json::error_handler_t::replace) + "\n")) {
        err << "abcfit: " << s.json << ": cannot write the file\n";
        return 4;
      }
      out << "\nwrote " << s.json << "\n";
    }
    // Printed only for a drawn seed, which the user could not otherwise know to repeat the run.
    if (!s.seed_given) out << "seed: " << s.seed << " (--seed " << s.seed << " repeats the run)\n";
    return 0;
  } catch (const mismatch::InputError& e) {
    err << "abcfit: " << e.what() << "\n";
    return 1;
  } catch (const Error& e) {
    err << "abcfit: " << e.what() << "\n";
    return 1;
  } catch (const std::bad_alloc&) {
    err << "abcfit: out of memory\n";
    return 1;
  }
}

}  // namespace abcfit
