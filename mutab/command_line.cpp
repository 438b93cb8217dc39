/*
 * Turns the command line into one request for mismatch tables and carries it out without asking
 * anything. A table of options drives both the parser and the help text; each row's handler checks
 * its value and stores it in a shared ReadOptions, and the checks that need several options
 * together follow once the arguments are read. The run first settles the rates and a settings text
 * for each table and drops tables whose record already matches. It then computes the rest in
 * ascending length, so each table continues from the one before, writing each to a temporary file,
 * renaming it and recording it.
 */
#include "mutab/command_line.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <iostream>
#include <set>
#include <sstream>

#include "common/leading_options.h"
#include "common/version.h"
#include "mutab/driver.h"
#include "mutab/gamma_rates.h"
#include "mutab/long_table.h"
#include "mutab/mutabn.h"
#include "mutab/table_store.h"
#include "mutab/worker_pool.h"

const char* const kMutabSynopsis =
    "Usage:\n"
    "  mutab                                           asks for the task and its settings on the console\n"
    "  mutab --homogeneous N1,N2,... --bias TB         H<N>.txt for each length listed\n"
    "  mutab --gamma N --alpha A --bias TB [--seed S]  Gam_H<N>.txt\n"
    "  mutab --rates FILE --bias TB                    Arb_H<n>.txt, n rates in FILE\n"
    "  (each with [--hits J] [--sample-mean D])\n";

// The limits in this text (20000, 959, 1000, 1e-4) are typed by hand, so they do not follow
// kMaxLongSites, mutabn::kMaxSites or kHitTailLimit when those change.
const char* const kMutabNotes =
    "A table has 1 ... 20000 sites and J hit columns: min(max(n + 60, 300), 1000)\n"
    "for n sites unless --hits is given.  Beyond 959 sites its rows stop at\n"
    "min(n, J - 1) differences (no more sites can differ after J - 1 hits).\n"
    "Tables of at most 959 sites without --hits are the dialogue's, digit for\n"
    "digit; the others come from a computation that keeps every hit column.\n"
    "With --sample-mean, mutab warns when more than 1e-4 of the pairs of such a\n"
    "sample may have J hits or more, and names the --hits that suffices.\n"
    "--homogeneous writes the tables of the dialogue's task 1 with the largest\n"
    "length listed; --gamma without --seed uses the dialogue's seed value, so its\n"
    "table is the dialogue's.  Tables go to the working directory under a\n"
    "temporary name and are renamed when complete.  Each gets a record\n"
    "\"<table>.settings\" of its settings, size and checksum; a table whose record\n"
    "matches the settings asked for is kept unless --force is given.\n"
    "Exit status: 0 the tables are there, 1 a rate file was refused or a file\n"
    "could not be written, 2 bad arguments.\n";

namespace {

// Largest seed magnitude ran3 takes.
const long long kMaxSeed = 161803398;
// Upper bound for --threads; 0 is accepted as well and stands for all cores until the run resolves
// it.
const int kMaxThreads = 1024;

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// A whole decimal integer; false with the reason otherwise.
bool parse_integer(const std::string& text, long long& v, std::string& why) {
  if (text.empty()) {
    why = "is empty";
    return false;
  }
  const char* s = text.c_str();
  char* end = nullptr;
  // strtoll sets errno on failure but does not clear it on success, so an ERANGE left by an
  // earlier call would be taken for this one's.
  errno = 0;
  v = std::strtoll(s, &end, 10);
  // strtoll skips leading blanks by itself, hence the separate test of the first character: " 5"
  // is refused like "5x" and "x". A sign is accepted, so "-5" passes and callers must check the
  // range.
  if (end == s || *end != '\0' || std::isspace(static_cast<unsigned char>(text[0]))) {
    why = "is not a whole number";
    return false;
  }
  if (errno == ERANGE) {
    why = "is too large";
    return false;
  }
  return true;
}

// A whole float, as the dialogue reads it; false with the reason otherwise.
bool parse_float(const std::string& text, float& v, std::string& why) {
  const char* s = text.c_str();
  char* end = nullptr;
  errno = 0;
  // Parsed straight to float, not through double, so the value is rounded once. Underflow is not
  // refused here: "1e-50" comes back as 0 and it is up to the caller's range check to accept that.
  v = std::strtof(s, &end);
  if (text.empty() || end == s || *end != '\0' ||
      std::isspace(static_cast<unsigned char>(text[0]))) {
    why = "is not a number";
    return false;
  }
  // strtof reads the word "nan" as a valid number, and a NaN would slip through range checks
  // written as v < 0 || v > 1.
  if (std::isnan(v)) {
    why = "is not a number";
    return false;
  }
  // Overflow such as "1e99" gives infinity with ERANGE set, while the word "inf" gives infinity
  // without it; errno tells the two messages apart.
  if (std::isinf(v)) {
    why = errno == ERANGE ? "is too large" : "is not finite";
    return false;
  }
  return true;
}

std::string capacity_text(long long n) {
  return std::to_string(n) + " rates: the largest table mutab can build has " +
         std::to_string(kMaxLongSites) + " sites";
}

// A number of sites, 1 ... kMaxLongSites.
bool parse_sites(const std::string& option, const std::string& text, int& n,
                 std::string& error) {
  long long v = 0;
  std::string why;
  if (!parse_integer(text, v, why)) {
    // The reason is recognised by its wording, so the literal here must stay identical to the one
    // parse_integer sets, or the special message is lost.
    error = option + " " + quoted(text) + ": " +
            (why == "is too large" ? "too many sites: the largest table mutab can build has " +
                                         std::to_string(kMaxLongSites) + " sites"
                                   : "the number of sites " + why);
    return false;
  }
  if (v < 1) {
    error = option + " " + text + ": a table has at least 1 site";
    return false;
  }
  if (v > kMaxLongSites) {
    error = option + " " + text + ": the largest table mutab can build has " +
            std::to_string(kMaxLongSites) + " sites";
    return false;
  }
  n = static_cast<int>(v);
  return true;
}

// Items go through a set, which sorts them and drops repeats: "5,1,3-5" becomes 1, 3, 4, 5. Later
// code relies on that order: back() is taken as the largest length, and tables are grown from the
// shorter to the longer.
bool parse_lengths(const std::string& text, std::vector<int>& lengths, std::string& error) {
  std::set<int> all;
  std::string item;
  std::istringstream in(text);
  // getline yields no last empty item after a trailing comma, so "1,5," would pass unnoticed
  // without this test. An empty item elsewhere, as in "1,,5", does reach parse_sites and is
  // refused there.
  if (text.empty() || text.back() == ',') {
    error = "--homogeneous " + quoted(text) + ": a list of lengths such as 1,5,10-20";
    return false;
  }
  while (std::getline(in, item, ',')) {
    // The search starts at the second character so that a leading minus is not taken for a range:
    // "-5" goes whole to parse_sites, which refuses it as below 1. In "10-20" the dash is found at
    // 2.
    const size_t dash = item.find('-', 1);
    if (dash == std::string::npos) {
      int n = 0;
      if (!parse_sites("--homogeneous", item, n, error)) return false;
      all.insert(n);
    } else {
      int a = 0, b = 0;
      // Both ends are held to 1 ... kMaxLongSites before the loop below runs, which bounds the
      // work a range can ask for.
      if (!parse_sites("--homogeneous", item.substr(0, dash), a, error) ||
          !parse_sites("--homogeneous", item.substr(dash + 1), b, error))
        return false;
      if (b < a) {
        error = "--homogeneous " + item + ": a range goes from the smaller length up";
        return false;
      }
      for (int n = a; n <= b; ++n) all.insert(n);
    }
  }
  lengths.assign(all.begin(), all.end());
  return true;
}

// The request being read, and which options were given.
struct ReadOptions {
  // The have_ flags sit beside the request because its values cannot show whether an option was
  // given: a bias of 0 is legal and is also the default.
  MutabRequest r;
  bool have_bias = false, have_alpha = false, have_seed = false, have_threads = false;
  bool have_hits = false, have_mean = false;
};

using Row = option_row<ReadOptions>;

// A value that is itself an option is a missing value.
bool plain_value(const char* option, const char* value, std::string& error) {
  // Two dashes are needed to count as an option, so "-7" still works as a seed. A rate file whose
  // name begins with "--" has to be given with a path, such as ./--name.
  if (std::strncmp(value, "--", 2) == 0) {
    error = "option " + std::string(option) + " needs a value, not " + value;
    return false;
  }
  return true;
}

// The task doubles as its own "given" flag, so repeating the same task option is refused in the
// same way as naming two different ones.
bool set_task(ReadOptions& o, MutabRequest::Task task, std::string& error) {
  if (o.r.task != MutabRequest::none) {
    error = "one task at a time: --homogeneous, --gamma or --rates";
    return false;
  }
  o.r.task = task;
  return true;
}

// Marks the option as given before its value is parsed; a bad value makes the handler fail anyway,
// so the early mark does no harm.
bool once(bool& given, const char* option, std::string& error) {
  if (given) {
    error = std::string(option) + " is given twice";
    return false;
  }
  given = true;
  return true;
}

// Each row holds the name, the value's placeholder (nullptr for a switch), the help text and a
// handler that returns false with the reason in its last argument. Handlers judge one option
// alone; rules between options belong in parse_mutab_arguments, because options may come in any
// order.
const Row kOptions[] = {
    {"--help", nullptr, "print this help and exit",
     [](ReadOptions& o, const char*, std::string&) {
       o.r.help = true;
       return true;
     }},
    {"--version", nullptr, "print the version and exit",
     [](ReadOptions& o, const char*, std::string&) {
       o.r.version = true;
       return true;
     }},
    {"--homogeneous", "LIST", "lengths, separated by commas (A-B: A, A+1, ... B)",
     [](ReadOptions& o, const char* v, std::string& e) {
       // The chain stops at the first failure, so the message is the first one set and a list is
       // not expanded for a second task.
       return plain_value("--homogeneous", v, e) && set_task(o, MutabRequest::homogeneous, e) &&
              parse_lengths(v, o.r.lengths, e);
     }},
    {"--gamma", "N", "a table of N sites with gamma-distributed rates",
     [](ReadOptions& o, const char* v, std::string& e) {
       return plain_value("--gamma", v, e) && set_task(o, MutabRequest::gamma, e) &&
              parse_sites("--gamma", v, o.r.gamma_sites, e);
     }},
    {"--alpha", "A", "shape of the gamma distribution (> 0)",
     [](ReadOptions& o, const char* v, std::string& e) {
       std::string why;
       if (!plain_value("--alpha", v, e) || !once(o.have_alpha, "--alpha", e)) return false;
       if (!parse_float(v, o.r.alpha, why)) {
         e = "--alpha " + quoted(v) + " " + why;
         return false;
       }
       // gamma_dev takes the integer part of the shape as an int.
       if (!(o.r.alpha > 0) || o.r.alpha >= 2147483648.0f) {
         // 2^31 is exact as a float and the next float below it is 2147483520, so the integer part
         // of an accepted shape fits an int. A shape that underflowed to 0 in parse_float is
         // refused here too.
         e = "--alpha " + std::string(v) + ": the shape must be above 0 and below 2^31";
         return false;
       }
       return true;
     }},
    {"--seed", "S", "seed value of the gamma sample, 1 <= |S| <= 161803398",
     [](ReadOptions& o, const char* v, std::string& e) {
       if (!plain_value("--seed", v, e) || !once(o.have_seed, "--seed", e)) return false;
       long long n = 0;
       std::string why;
       if (!parse_integer(v, n, why) || n == 0 || n < -kMaxSeed || n > kMaxSeed) {
         e = "--seed " + quoted(v) + ": a whole number from 1 to " + std::to_string(kMaxSeed) +
             " (or its negative)";
         return false;
       }
       // The sign is dropped, so --seed -7 and --seed 7 give the same request and the same
       // settings record. The range was checked first, so the negation cannot overflow.
       o.r.seed = static_cast<long>(n < 0 ? -n : n);
       return true;
     }},
    {"--rates", "FILE", "a file of relative rates, one per line",
     [](ReadOptions& o, const char* v, std::string& e) {
       if (!plain_value("--rates", v, e) || !set_task(o, MutabRequest::rates, e)) return false;
       // An empty argument is possible when a script passes an unset variable in quotes.
       if (*v == '\0') {
         e = "--rates needs a file name";
         return false;
       }
       o.r.rate_file = v;
       return true;
     }},
    {"--bias", "TB", "transition bias, 0 ... 1",
     [](ReadOptions& o, const char* v, std::string& e) {
       std::string why;
       if (!plain_value("--bias", v, e) || !once(o.have_bias, "--bias", e)) return false;
       if (!parse_float(v, o.r.bias, why)) {
         e = "--bias " + quoted(v) + " " + why;
         return false;
       }
       // Both ends are allowed, unlike the shape, which must be above 0.
       if (o.r.bias < 0 || o.r.bias > 1) {
         e = "--bias " + std::string(v) + ": the transition bias is from 0 to 1";
         return false;
       }
       return true;
     }},
    {"--force", nullptr, "make the tables again even when they are already there",
     [](ReadOptions& o, const char*, std::string& e) {
       // A switch that starts false needs no have_ flag: being true already means it was given.
       if (o.r.force) {
         e = "--force is given twice";
         return false;
       }
       o.r.force = true;
       return true;
     }},
    {"--threads", "N", "threads (0, the default: all cores); the same tables for any N",
     [](ReadOptions& o, const char* v, std::string& e) {
       if (!plain_value("--threads", v, e) || !once(o.have_threads, "--threads", e))
         return false;
       long long n = 0;
       std::string why;
       if (!parse_integer(v, n, why) || n < 0 || n > kMaxThreads) {
         e = "--threads " + quoted(v) + ": a number of threads from 0 (all cores) to " +
             std::to_string(kMaxThreads);
         return false;
       }
       o.r.threads = static_cast<int>(n);
       return true;
     }},
    {"--hits", "J", "hit columns of the tables, 1 ... 4000",
     [](ReadOptions& o, const char* v, std::string& e) {
       if (!plain_value("--hits", v, e) || !once(o.have_hits, "--hits", e)) return false;
       long long n = 0;
       std::string why;
       // The lower bound of 1 keeps 0 free to mean "use the default rule" in the request;
       // uses_long_table and table_hits test for it.
       if (!parse_integer(v, n, why) || n < 1 || n > kMaxHitColumns) {
         e = "--hits " + quoted(v) + ": a number of hit columns from 1 to " +
             std::to_string(kMaxHitColumns);
         return false;
       }
       o.r.hits = static_cast<int>(n);
       return true;
     }},
    {"--sample-mean", "D", "mean pairwise differences of the sample the tables are for",
     [](ReadOptions& o, const char* v, std::string& e) {
       if (!plain_value("--sample-mean", v, e) || !once(o.have_mean, "--sample-mean", e))
         return false;
       float d = 0;
       std::string why;
       // A mean of 0 stands for "not given" in the request, so it cannot be accepted as a value.
       if (!parse_float(v, d, why) || !(d > 0)) {
         e = "--sample-mean " + quoted(v) + ": a number of differences above 0";
         return false;
       }
       o.r.sample_mean = d;
       return true;
     }},
};

}  // namespace

void print_mutab_usage(std::ostream& out) {
  out << kMutabSynopsis << "\n";
  print_option_table(out, kOptions);
  out << "\n" << kMutabNotes;
}

bool parse_mutab_arguments(int argc, char** argv, MutabRequest& request, std::string& error) {
  ReadOptions o;
  error.clear();
  // A negative result means a handler or the option parser refused something and error is set;
  // otherwise it is the index of the first argument that was not consumed.
  const int first = parse_leading_options(argc, argv, kOptions, o, error);
  if (first < 0) return false;
  // Copied before the checks below, so the request may hold an incomplete task when false is
  // returned; callers must go by the return value.
  request = o.r;
  // Help and version leave before the checks, so they need neither a task nor a bias.
  if (o.r.help || o.r.version) return true;
  if (first < argc) {
    error = "unexpected argument " + quoted(argv[first]);
    return false;
  }
  if (o.r.task == MutabRequest::none) {
    error = "no task: give --homogeneous, --gamma or --rates";
    return false;
  }
  if (!o.have_bias) {
    error = "--bias is missing";
    return false;
  }
  if (o.r.task == MutabRequest::gamma && !o.have_alpha) {
    error = "--gamma needs --alpha";
    return false;
  }
  // These options would have no effect on the other tasks, so they are refused rather than
  // ignored. When both are given, --alpha is the one named.
  if (o.r.task != MutabRequest::gamma && (o.have_alpha || o.have_seed)) {
    error = std::string(o.have_alpha ? "--alpha" : "--seed") + " goes with --gamma only";
    return false;
  }
  // The default goes into request, not o.r, because the copy was made above. It has to be in place
  // before the settings text is built, since the seed is part of it.
  if (o.r.task == MutabRequest::gamma && !o.have_seed) request.seed = kGammaTaskSeed;
  return true;
}

namespace {

// A table still to be made. The same settings string is compared with the existing record and
// later written as the new one, so the two cannot drift apart.
struct Table {
  int sites;
  std::string name;
  std::string settings;
};

// What a table's rates are made from, as its record says it.  A rate file
// is read here (its rates are what the record holds); false with the
// message shown when it is refused.
bool describe_rates(const MutabRequest& r, mutabn& engine, std::string& rate_line) {
  if (r.task == MutabRequest::homogeneous) {
    // The largest length is part of the record because the rates are loaded for that many sites.
    // After --homogeneous 1-10, asking for --homogeneous 5 therefore makes H5.txt again: "10 sites
    // loaded" does not match "5 sites loaded".
    rate_line = "rates homogeneous, " + std::to_string(r.lengths.back()) + " sites loaded\n";
    return true;
  }
  if (r.task == MutabRequest::gamma) {
    rate_line = "rates gamma, alpha " + float_text(r.alpha) + ", seed " + std::to_string(r.seed) +
                "\n";
    return true;
  }
  // The rates stay in the engine and are used for the computation as well; for this task
  // load_made_rates is not called.
  if (!engine.read_mut_rates(r.rate_file.c_str(), kMaxLongSites + 1)) {
    std::cerr << "mutab: rate file " << r.rate_file << ": ";
    if (engine.rate_problem.kind == RateFileProblem::too_many)
      std::cerr << kMaxLongSites + 1 << " or more rates: the largest table mutab can build has "
                << kMaxLongSites << " sites\n";
    else
      std::cerr << engine.rate_problem.text << "\n";
    return false;
  }
  if (engine.n_rates > kMaxLongSites) {
    std::cerr << "mutab: rate file " << r.rate_file << ": " << capacity_text(engine.n_rates)
              << "\n";
    return false;
  }
  // The hash covers the normalised rates, not the file's name or layout, so a renamed file with
  // the same values still matches an existing record.
  rate_line = "rates from a file, normalised values " +
              hash_of_values(engine.rates, engine.n_rates) + " (FNV-1a)\n";
  return true;
}

// Loads the homogeneous or gamma rates into the engine through the text of
// the dialogue's rate file, so that they are the same numbers.
bool load_made_rates(const MutabRequest& r, mutabn& engine) {
  std::string text;
  if (r.task == MutabRequest::homogeneous) {
    // The rate file of the dialogue's task 1 for the largest length.
    for (int i = 0; i < r.lengths.back(); ++i) text += "1.0\n";
  } else {
    // Just the rate text is used here; the dialogue also writes check_text to a file of its own.
    text = gamma_task_rates(r.gamma_sites, r.alpha, r.seed).rate_text;
  }
  std::istringstream in(text);
  if (!engine.read_mut_rates(in, kMaxLongSites + 1)) {
    std::cerr << "mutab: the " << (r.task == MutabRequest::gamma ? "gamma" : "homogeneous")
              << " rates cannot be used: " << engine.rate_problem.text << "\n";
    return false;
  }
  return true;
}

// Whether the table of n sites is made with all its hit columns (any --hits,
// or more sites than the dialogue's matrices hold).
bool uses_long_table(const MutabRequest& r, int n) {
  return r.hits > 0 || n > mutabn::kMaxSites;
}

int table_hits(const MutabRequest& r, int n) { return r.hits > 0 ? r.hits : default_hit_columns(n); }

// mean_diff has one entry per hit column: entry j is the mean number of differences after j hits.
void warn_hit_tail(const std::string& name, const std::vector<double>& mean_diff, double mean) {
  const HitTail t = hit_tail(mean_diff, mean, kHitTailLimit);
  // Written as a negated comparison so that a share equal to the limit, or one that is not a
  // number, gives no warning.
  if (!(t.share_beyond > kHitTailLimit)) return;
  const int cols = static_cast<int>(mean_diff.size());
  // Flushed first so that the "written" line comes before the warning when both streams go to the
  // same place.
  std::cout.flush();
  std::cerr << "mutab: warning: " << name << " has " << cols << " hit columns: ";
  if (t.share_beyond >= 1.0)
    std::cerr << "on average they give fewer differences than the sample's mean of " << mean
              << ", so a fit would miss much of the distribution";
  else
    std::cerr << "a share of about " << t.share_beyond << " of the pairs of a sample of mean "
              << mean << " differences may have more hits (about " << t.mean_hits
              << " on average for a population of constant size)";
  if (t.hits_needed <= kMaxHitColumns)
    std::cerr << "; --hits " << t.hits_needed << " brings it below " << kHitTailLimit << "\n";
  else
    std::cerr << "; even --hits " << kMaxHitColumns << " does not bring it below "
              << kHitTailLimit << " (it needs about " << t.hits_needed << ")\n";
}

}  // namespace

// The file name of a table made by a task: "H", "Gam_H" or "Arb_H", the
// number of sites, ".txt".
std::string table_file_name(MutabRequest::Task task, int n) {
  return rate_models::table_file_name(table_kind_of_task(task), n);
}

int run_mutab_command_line(int argc, char** argv) {
  MutabRequest r;
  std::string error;
  if (!parse_mutab_arguments(argc, argv, r, error)) {
    std::cerr << "mutab: " << error << "\n\n";
    print_mutab_usage(std::cerr);
    return 2;
  }
  if (r.help) {
    print_mutab_usage(std::cout);
    // The flush makes a failed write show up in the exit status, for instance when the output is
    // redirected to a full disk.
    return std::cout.flush() ? 0 : 1;
  }
  if (r.version) {
    std::cout << "mutab " << PROJECT_VERSION_STRING << std::endl;
    return std::cout ? 0 : 1;
  }

  mutabn& engine = My_H;
  engine.threads = r.threads == 0 ? all_cores() : r.threads;
  std::string rate_line;
  // Must come before the lengths are chosen: for a rate file, n_rates is known once the file has
  // been read.
  if (!describe_rates(r, engine, rate_line)) return 1;

  std::vector<int> lengths = r.lengths;
  if (r.task == MutabRequest::gamma) lengths = {r.gamma_sites};
  if (r.task == MutabRequest::rates) lengths = {engine.n_rates};
  std::vector<Table> todo;
  for (int n : lengths) {
    Table t;
    t.sites = n;
    t.name = table_file_name(r.task, n);
    // Everything that decides the numbers goes in here. Threads are left out because the tables
    // are the same for any count. Changing this wording makes existing records stop matching, so
    // tables would be computed again.
    t.settings = "mutab H-table settings, version 1\ntable " + t.name + "\nsites " +
                 std::to_string(n) + "\n" + rate_line + "bias " + float_text(r.bias) + "\n";
    // Tables made with all their hit columns say how many.
    if (uses_long_table(r, n)) t.settings += "hits " + std::to_string(table_hits(r, n)) + "\n";
    if (!r.force && table_is_current(t.name, t.settings)) {
      std::cout << t.name << ": kept, made before with the same settings\n";
      continue;
    }
    todo.push_back(t);
  }

  // The gamma sample only when a table is to be made.
  if (!todo.empty() && r.task != MutabRequest::rates && !load_made_rates(r, engine)) return 1;
  engine.tr_bias = r.bias;
  // What the transition bias leaves is split into two equal parts: a bias of 0.9 gives 0.05 for
  // each. The dialogue sets these values and calls init_alph in the same order.
  engine.tv_prob = (1 - r.bias) / 2;
  engine.init_alph(1001);
  std::unique_ptr<LongTable> long_table;
  for (const Table& t : todo) {
    AtomicFile out;
    TableDigest digest;
    const bool long_path = uses_long_table(r, t.sites);
    // The temporary file first: a directory that takes no file is found
    // out before the computation.
    bool ok = out.open(t.name, error);
    // error is filled by whichever step fails first, since each later step runs only while ok
    // holds.
    if (ok && long_path) {
      if (!long_table) {
        // The column count is fixed by the first long table and shared by the later ones. That
        // holds because --hits is the same for all of them, and without it the rule in the help
        // text gives 1000 for any n above 959: 960 + 60 is already past the cap.
        const int cols = table_hits(r, t.sites);
        long_table = std::make_unique<LongTable>(
            std::vector<double>(engine.rates, engine.rates + engine.n_rates),
            difference_probabilities(engine.tr_bias, engine.tv_prob, cols + 1), cols,
            engine.threads);
      }
      // Extends the table kept from the previous long length instead of starting again, which
      // works because the lengths ascend.
      long_table->grow_to(t.sites);
      // The rename happens only after a complete write, so a failed write does not put a partial
      // table under the final name. digest is filled on the way for the record.
      ok = write_long_table(*long_table, out.file(), &error, &digest) && out.commit(error);
    } else if (ok) {
      while (engine.n_cur < t.sites) engine.iterate();
      // The engine was stepped on from the previous length, not restarted, so this must be written
      // before a longer table moves n_cur further.
      ok = write_H(engine, t.sites, out.file(), &error, &digest) && out.commit(error);
    }
    if (!ok) {
      std::cout.flush();
      std::cerr << "mutab: cannot write " << t.name << ": " << error << "\n";
      // Stops at the first failure; tables finished earlier in the loop stay, each with its
      // record, and can be kept on the next run.
      return 1;
    }
    // Comes after the commit, so the record describes a table that is already in place under its
    // name.
    if (!write_settings(t.name, t.settings, digest, error)) {
      std::cout.flush();
      std::cerr << "mutab: " << t.name << " is written, but its record "
                << settings_file_name(t.name) << " cannot be: " << error << "\n";
      return 1;
    }
    std::cout << t.name << ": written\n";
    if (r.sample_mean > 0) {
      std::vector<double> mean_diff;
      if (long_path) {
        for (int j = 0; j < long_table->cols(); ++j)
          mean_diff.push_back(long_table->mean_differences(j));
      } else {
        for (int j = 0; j < engine.n_cols; ++j) {
          // The mean is the sum of k times the share of pairs with k differences. j hits cannot
          // make more than j differences, nor more than there are sites, hence the bound: for j =
          // 2 and 300 sites it is 1*H[1][2] + 2*H[2][2], and for j = 0 it is 0.
          double sum = 0.0;
          for (int k = 1; k <= std::min(j, t.sites); ++k) sum += k * engine.H.H[k][j];
          mean_diff.push_back(sum);
        }
      }
      warn_hit_tail(t.name, mean_diff, r.sample_mean);
    }
  }
  std::cout.flush();
  // Lines lost on standard output turn the status to 1 even though the tables themselves were
  // written, so a script does not trust an incomplete report.
  if (!std::cout) {
    std::cerr << "mutab: cannot write to the standard output\n";
    return 1;
  }
  return 0;
}
