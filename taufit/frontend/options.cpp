/*
 * Turns the leading command-line options into a checked run_options and prints the help and
 * version texts. One table, kOptions, drives both the parser and the help: each row holds an
 * option's name, its value's name, its help text and a handler that stores the value or refuses it
 * with a message. Handlers look at their own option alone, so parse_command_line first lets
 * parse_leading_options go through the arguments, then checks the combinations and fills in a
 * default that depends on other options. run_report_wanted and limits_said answer questions about
 * the finished options.
 */
#include "taufit/frontend/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "common/leading_options.h"
#include "common/version.h"
#include "taufit/bootstrap/calibrate.h"
#include "taufit/bootstrap/inversion.h"
#include "taufit/model/registry.h"

namespace {

// A whole decimal integer within long long (sign allowed); false otherwise.
bool read_integer(const char* text, long long& value) {
  // Leading blanks still pass, because strtoll skips them; a blank or any other character after
  // the digits does not.
  if (!text || !*text) return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an ERANGE left by an
  // earlier call would refuse a good number.
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  // For "12x" end stops at the x and the text is refused; for "abc" end stays at text, which tells
  // "no digits" from a real 0.
  if (errno == ERANGE || end == text || *end != '\0') return false;
  // Written only on success, so a caller's field keeps its former value when the text is refused.
  value = v;
  return true;
}

// More threads than this are refused (a typing error, not a machine).
const long long kMaxThreads = 1024;

// A value that must be a finite number above 0, written whole ("1e-8", not
// "1e-8x" or "0").  False with error naming the option and the value.
bool positive_number(const char* option, const char* what, const char* value, double& out,
                     std::string& error) {
  char* end = nullptr;
  // Cleared for the ERANGE test below, as in read_integer.
  errno = 0;
  const double v = std::strtod(value, &end);
  // strtod also reads "inf" and "nan" as numbers, hence the isfinite test. ERANGE catches both
  // ends: "1e999" overflows and "1e-400" underflows.
  if (end == value || *end != '\0' || errno == ERANGE || !std::isfinite(v) || !(v > 0.0)) {
    error = std::string("option ") + option + " needs a number above 0 (" + what + "), not '" +
            value + "'";
    return false;
  }
  // Whatever is stored here is above 0, which is why the checks further down can test a rate or a
  // generation time with > 0.0 instead of a separate given flag.
  out = v;
  return true;
}

// More demes than this are refused: far beyond any island model that
// differs from the infinite one, and a migrant's deme must fit an int.
const long long kMaxDemes = 1000000000;

// The test inversion of held values (inversion.h) used the refitted
// estimate as its statistic, which ignores how well the held model fits: on
// Mandenka and the test samples it accepted held values whose fit to the
// data was 8 to 300,000 times worse than the optimum, its P-values were not
// monotone on 28 of 30 sides, and tau was unbounded on both sides for every
// sample.  Retired; abcfit weighs the fit of every simulated history.
// The help of --expansion names the registry's models in its order, so that
// a model added to the registry is offered here too.
std::string expansion_help() {
  // The names are joined with ", "; the separator is left out while the string is still empty, so
  // none leads the list.
  std::string names;
  for (const demography_model::demography* m : demography_model::all_models())
    names += (names.empty() ? "" : ", ") + std::string(m->name());
  return "demographic (the default): a sudden growth; spatial: a range expansion of demes linked"
         " by migration M; both: both, compared at the end; or a list of models among " +
         names +
         " (all: every one), each fitted, bootstrapped and tested against constant size at the"
         " end";
}
// Made before kOptions, which points at it (one translation unit: in order).
const std::string kExpansionHelp = expansion_help();

// Shared by the two retired spellings, --calibrate-method inversion and --inversion-simulations,
// so both give the same advice.
const char* const kInversionRetired =
    "option --calibrate-method inversion is retired: its test ignored how well the held model"
    " fits (it accepted values fitting thousands of times worse and left tau unbounded on every"
    " real sample tried); for intervals that weigh the fit, use abcfit (approximate Bayesian"
    " computation over the models), or --calibrate alone for the double bootstrap";

// One row per option, in the order of the usage text.
const option_row<run_options> kOptions[] = {
    {"--help", nullptr, "print this help and exit",
     [](run_options& o, const char*, std::string&) {
       // A handler returns true when the option is taken; on false it has put the message into its
       // error argument.
       o.help = true;
       return true;
     }},
    {"--version", nullptr, "print the version and exit",
     [](run_options& o, const char*, std::string&) {
       o.version = true;
       return true;
     }},
    {"--seed", "N", "seed the generator with the whole number N instead of the clock",
     [](run_options& o, const char* value, std::string& error) {
       // Goes straight into o.seed, negative numbers included; a refused text leaves the seed as
       // it was.
       if (!read_integer(value, o.seed)) {
         error = std::string("option --seed needs a whole number, not \"") + value + "\"";
         return false;
       }
       // Needed because every whole number, 0 included, is a valid seed, so the value alone cannot
       // show that one was given.
       o.seed_given = true;
       return true;
     }},
    {"--report", nullptr, "only add the run report (seed, convergence, bootstrap accounting)",
     [](run_options& o, const char*, std::string&) {
       o.report = true;
       return true;
     }},
    {"--dump-replicates", "FILE", "write every bootstrap attempt to FILE, one line each",
     [](run_options& o, const char* value, std::string& error) {
       // An empty argument must be refused here: run_report_wanted takes an empty name to mean
       // that the option was not given.
       if (!*value) {
         error = "option --dump-replicates needs a file name";
         return false;
       }
       o.replicate_dump = value;
       return true;
     }},
    {"--refine", nullptr, "after each search, go on with a bounded optimiser; keep the lower SSD",
     [](run_options& o, const char*, std::string&) {
       o.refine = true;
       return true;
     }},
    {"--no-refine", nullptr,
     "the spatial expansion's fits without the bounded optimiser (they refine by default)",
     [](run_options& o, const char*, std::string&) {
       o.no_refine = true;
       return true;
     }},
    {"--threads", "N", "bootstrap on N threads (0: all cores), the same results for any N",
     [](run_options& o, const char* value, std::string& error) {
       long long n = 0;
       // The upper limit also keeps the cast to int below from losing anything.
       if (!read_integer(value, n) || n < 0 || n > kMaxThreads) {
         error = std::string("option --threads needs a whole number from 0 to ") +
                 std::to_string(kMaxThreads) + ", not \"" + value + "\"";
         return false;
       }
       // 0 is a real choice (all cores), so the count cannot serve as the sign that the option was
       // given.
       o.threads_given = true;
       o.threads = static_cast<int>(n);
       return true;
     }},
    {"--json", "FILE", "write the results also as one JSON document to FILE",
     [](run_options& o, const char* v, std::string& e) {
       // An empty json_file means no JSON document was asked for, so an empty name cannot be
       // accepted as a value.
       if (*v == '\0') {
         e = "option --json needs a file name";
         return false;
       }
       o.json_file = v;
       return true;
     }},
    {"--mu", "RATE",
     "mutation rate per site per generation: tau in generations and theta as effective"
     " sizes in the run report and JSON",
     [](run_options& o, const char* v, std::string& e) {
       return positive_number("--mu", "mutations per site per generation", v, o.mutation_rate,
                              e);
     }},
    {"--generation-time", "YEARS", "years per generation, with --mu: tau also in years",
     [](run_options& o, const char* v, std::string& e) {
       return positive_number("--generation-time", "years per generation", v,
                              o.generation_time, e);
     }},
    {"--mu-per-year", "RATE",
     "mutation rate per site per year: tau in years directly (with --generation-time also the"
     " effective sizes); instead of --mu",
     [](run_options& o, const char* v, std::string& e) {
       return positive_number("--mu-per-year", "mutations per site per year", v, o.mu_per_year, e);
     }},
    {"--mu-interval", "LOW:HIGH",
     "interval of the rate given (--mu or --mu-per-year, same unit): each bootstrap replicate"
     " draws its rate log-uniform in it, and the intervals of the times and sizes carry the"
     " rate's uncertainty",
     [](run_options& o, const char* v, std::string& e) {
       const std::string text = v;
       const std::size_t colon = text.find(':');
       // "1e-8:3e-8" splits into "1e-8" and "3e-8". Without a colon lo is the whole text and hi is
       // empty. Only the first colon splits, so in "1:2:3" hi becomes "2:3", which positive_number
       // refuses at the second colon.
       std::string lo = text.substr(0, colon), hi = colon == std::string::npos ? "" : text.substr(colon + 1);
       if (colon == std::string::npos ||
           !positive_number("--mu-interval", "LOW:HIGH, two rates", lo.c_str(), o.mu_low, e) ||
           !positive_number("--mu-interval", "LOW:HIGH, two rates", hi.c_str(), o.mu_high, e) ||
           !(o.mu_low < o.mu_high)) {
         // Replaces the message positive_number may have written about one half, so the user sees
         // the whole text as typed. Equal bounds end here too, since LOW must lie strictly below
         // HIGH.
         e = "option --mu-interval needs two rates LOW:HIGH, LOW below HIGH, not '" + text + "'";
         return false;
       }
       return true;
     }},
    {"--quiet", nullptr,
     "console: the settings, estimates, intervals and P-values, not each replicate",
     [](run_options& o, const char*, std::string&) {
       o.quiet = true;
       return true;
     }},
    {"--expansion", "KIND", kExpansionHelp.c_str(),
     [](run_options& o, const char* v, std::string& e) {
       const demography_model::model_list l = demography_model::parse_model_list(v);
       if (!l.error.empty()) {
         e = std::string("option --expansion: ") + l.error;
         return false;
       }
       // Models are compared by address, so has() relies on the parsed list pointing at the same
       // objects that these two functions return.
       const demography_model::demography* demographic = &demography_model::demographic_model();
       const demography_model::demography* spatial = &demography_model::spatial_model();
       auto has = [&l](const demography_model::demography* m) {
         for (const demography_model::demography* x : l.models)
           if (x == m) return true;
         return false;
       };
       // Cleared first so that a repeated --expansion replaces the earlier choice whole instead of
       // mixing with it.
       o.spatial = false;
       o.both = false;
       o.models.clear();
       // The demographic model alone leaves all three fields clear, the same state as without the
       // option.
       if (l.models.size() == 1 && has(demographic)) return true;
       if (l.models.size() == 1 && has(spatial)) {
         o.spatial = true;
         return true;
       }
       // Tested through has(), so the two names may come in either order.
       if (l.models.size() == 2 && has(demographic) && has(spatial)) {
         o.both = true;
         return true;
       }
       // Any other list is kept as typed, and parse_command_line later searches this text for
       // model names.
       o.models = v;
       // A list with spatial but without demographic also sets spatial, and so counts as a spatial
       // fit in the checks of --start-m and --calibrate. With both in a longer list, spatial and
       // both stay false and only models is set.
       o.spatial = has(spatial) && !has(demographic);
       return true;
     }},
    {"--start-m", "M", "starting value of M (2Nm) for --expansion spatial or both (default 1)",
     [](run_options& o, const char* v, std::string& e) {
       char* end = nullptr;
       errno = 0;
       const double m = std::strtod(v, &end);
       // Unlike positive_number this accepts 0, which is why the handler does its own reading.
       if (end == v || *end != '\0' || errno == ERANGE || !std::isfinite(m) || m < 0.0) {
         e = std::string("option --start-m needs a number of at least 0, not '") + v + "'";
         return false;
       }
       o.start_m_given = true;
       o.start_m = m;
       return true;
     }},
    {"--demes", "D", "demes of the island model the spatial bootstrap simulates (default 100)",
     [](run_options& o, const char* v, std::string& e) {
       long long d = 0;
       // The bounds are tested on the long long before the cast; 1000000000 still fits a 32-bit
       // int.
       if (!read_integer(v, d) || d < 2 || d > kMaxDemes) {
         e = std::string("option --demes needs a whole number from 2 to ") +
             std::to_string(kMaxDemes) + ", not '" + v + "'";
         return false;
       }
       o.demes_given = true;
       o.demes = static_cast<int>(d);
       return true;
     }},
    {"--calibrate", nullptr,
     "also calibrated 90/95/99% intervals and fit-test P-value, by a double bootstrap"
     " (needs bootstraps; implies --refine)",
     [](run_options& o, const char*, std::string&) {
       // The refits must reach their optimum, not stop at the step limit:
       // a calibration over the refits that happened to converge would
       // calibrate a selection.
       o.calibrate = true;
       // Since refine is set here as well, a --no-refine on the same command line collides with it
       // in parse_command_line, whichever of the two comes first.
       o.refine = true;
       return true;
     }},
    {"--calibrate-inner", "M",
     "inner replicates per replicate of --calibrate (default 50, from 10 to 1000)",
     [](run_options& o, const char* v, std::string& e) {
       long long n = 0;
       // Limits and message both come from the constants of the bootstrap code, while the help
       // text above spells the numbers out and has to be changed along with them.
       if (!read_integer(v, n) || n < kMinCalibrationInner || n > kMaxCalibrationInner) {
         e = std::string("option --calibrate-inner needs a whole number from ") +
             std::to_string(kMinCalibrationInner) + " to " +
             std::to_string(kMaxCalibrationInner) + ", not \"" + v + "\"";
         return false;
       }
       // Tells parse_command_line to keep this count instead of putting in the default.
       o.calibrate_inner_given = true;
       o.calibrate_inner = static_cast<int>(n);
       return true;
     }},
    {"--calibrate-method", "METHOD",
     "double (the only one): intervals of --calibrate from the double bootstrap (inversion is"
     " retired: use abcfit)",
     [](run_options& o, const char* v, std::string& e) {
       const std::string m = v;
       // Tested before the general refusal so that the retired name gets its explanation rather
       // than a plain "needs double".
       if (m == "inversion") {
         e = kInversionRetired;
         return false;
       }
       if (m != "double") {
         e = std::string("option --calibrate-method needs double, not \"") + v + "\"";
         return false;
       }
       o.calibrate_method_given = true;
       o.calibrate_inversion = m == "inversion";
       return true;
     }},
    {"--inversion-simulations", "S", "retired with --calibrate-method inversion (use abcfit)",
     [](run_options&, const char*, std::string& e) {
       // The value is not looked at: the option is refused whatever follows it.
       e = kInversionRetired;
       return false;
     }},
    {"--dump-calibration", "FILE",
     "with --calibrate: write each replicate's refit and inner counts to FILE",
     [](run_options& o, const char* v, std::string& e) {
       if (!*v) {
         e = "option --dump-calibration needs a file name";
         return false;
       }
       o.calibration_dump = v;
       return true;
     }},
};

}  // namespace

// The options missing here, such as --generation-time, --start-m, --demes and --calibrate-inner,
// are refused by parse_command_line unless one that is listed comes with them. A new option that
// can stand alone has to be added.
bool run_report_wanted(const run_options& options) {
  return options.seed_given || options.report || !options.replicate_dump.empty() ||
         options.refine || options.no_refine || options.threads_given ||
         !options.json_file.empty() || options.mutation_rate > 0.0 || options.mu_per_year > 0.0 ||
         options.mu_low > 0.0 || options.quiet || options.spatial || options.both ||
         options.calibrate || !options.models.empty();
}

// A narrower set than run_report_wanted: each condition here is also there, but --seed,
// --dump-replicates, --no-refine, --threads, --json and --quiet alone do not count.
bool limits_said(const run_options& options) {
  return options.report || options.refine || options.mutation_rate > 0.0 ||
         options.mu_per_year > 0.0 || options.mu_low > 0.0 || options.spatial ||
         options.both || options.calibrate || !options.models.empty();
}

// The combination checks run after all options are read, so the order on the command line does not
// matter to them. Each tests p.error first, so the earliest message is kept, and a new check must
// do the same.
parsed_command_line parse_command_line(int argc, char** argv) {
  parsed_command_line p;
  const int next = parse_leading_options(argc, argv, kOptions, p.options, p.error);
  // Kept within argc: a negative or too large index becomes argc, which means that no positional
  // arguments follow.
  p.first_positional = next < 0 || next > argc ? argc : next;
  // Years need a rate to turn tau into generations first.
  if (p.error.empty() && !p.options.help && !p.options.version &&
      p.options.generation_time > 0.0 && !(p.options.mutation_rate > 0.0) &&
      !(p.options.mu_per_year > 0.0))
    p.error = p.options.mu_low > 0.0 || p.options.mu_per_year > 0.0
                  ? "option --generation-time needs --mu or --mu-per-year"
                  : "option --generation-time needs --mu";
  if (p.error.empty() && !p.options.help && !p.options.version) {
    const run_options& o = p.options;
    // Picks the rate that --mu-interval belongs to. The clash of both rates is tested first below,
    // because this line would otherwise quietly prefer --mu-per-year.
    const double rate = o.mu_per_year > 0.0 ? o.mu_per_year : o.mutation_rate;
    // The bounds themselves are allowed: with 1e-8:3e-8 a rate of 1e-8 passes and 5e-8 is refused.
    if (o.mu_per_year > 0.0 && o.mutation_rate > 0.0)
      p.error = "options --mu (per generation) and --mu-per-year (per year) cannot be used together";
    else if (o.mu_low > 0.0 && !(rate > 0.0))
      p.error = "option --mu-interval needs the rate itself, --mu or --mu-per-year";
    else if (o.mu_low > 0.0 && (rate < o.mu_low || rate > o.mu_high))
      p.error = "option --mu-interval: the rate given lies outside the interval";
  }
  // True for spatial alone, for the pair, and for a list that has spatial without demographic.
  const bool spatial_fit = p.options.spatial || p.options.both;
  if (p.error.empty() && !p.options.help && !p.options.version && p.options.start_m_given &&
      !spatial_fit)
    p.error = "option --start-m needs --expansion spatial or both";
  // The text of the list is searched as well, because a longer list holding both demographic and
  // spatial leaves the two flags false. "all" counts since it stands for every model.
  const bool spatial_listed =
      spatial_fit || p.options.models.find("spatial") != std::string::npos ||
      p.options.models.find("all") != std::string::npos;
  if (p.error.empty() && !p.options.help && !p.options.version && p.options.demes_given &&
      !spatial_listed)
    p.error = "option --demes needs --expansion spatial, both or a list with spatial";
  // When both dependent options are given without --calibrate, the message names
  // --calibrate-inner.
  if (p.error.empty() && !p.options.help && !p.options.version && !p.options.calibrate &&
      (p.options.calibrate_inner_given || !p.options.calibration_dump.empty()))
    p.error = p.options.calibrate_inner_given ? "option --calibrate-inner needs --calibrate"
                                              : "option --dump-calibration needs --calibrate";
  if (p.error.empty() && !p.options.help && !p.options.version && !p.options.calibrate &&
      p.options.calibrate_method_given)
    p.error = "option --calibrate-method needs --calibrate";
  if (p.error.empty() && !p.options.help && !p.options.version &&
      p.options.inversion_simulations_given && !p.options.calibrate_inversion)
    p.error = "option --inversion-simulations needs --calibrate-method inversion";
  if (p.options.calibrate_inversion && !p.options.inversion_simulations_given)
    p.options.inversion_simulations = kDefaultInversionSimulations;
  // refine may come from --refine or from --calibrate, so the message is chosen to name the option
  // the user really typed.
  if (p.error.empty() && !p.options.help && !p.options.version && p.options.no_refine &&
      p.options.refine)
    p.error = p.options.calibrate
                  ? "option --no-refine cannot be used with --calibrate (it refines)"
                  : "options --refine and --no-refine cannot be used together";
  // A list with spatial but without demographic is refused here too, as it sets spatial.
  if (p.error.empty() && p.options.calibrate && spatial_fit)
    p.error = "option --calibrate needs the sudden expansion's bootstrap, not --expansion spatial or both";
  // Filled in after parsing, when it is known whether a count was given; without --calibrate the
  // field is left alone.
  if (p.options.calibrate && !p.options.calibrate_inner_given)
    p.options.calibrate_inner = kDefaultCalibrationInner;
  return p;
}

// Also the opening part of print_help, so the positional forms are written down once.
void print_usage(std::ostream& out) {
  out << "Usage:\n"
      << "  taufit\n"
      << "  taufit <input file>\n"
      << "  taufit <input file> <bootstraps>\n"
      << "  taufit <input file> <bootstraps> <model> <transition rate>" << std::endl;
}

// Prints from the same table the parser uses, so a row added to kOptions shows up here without
// further work.
void print_help(std::ostream& out) {
  print_usage(out);
  out << "\nLeading options come before the arguments above.\n";
  print_option_table(out, kOptions);
  out << "Each option other than --help and --version also appends the run report to the\n"
      << "result file and prints its seed value (--seed <it> repeats the run).\n";
  // The lines above end in a plain newline, which does not flush by itself.
  out.flush();
}

void print_version(std::ostream& out) {
  out << "taufit " << PROJECT_VERSION_STRING << std::endl;
}
