#include "mutab/command_line.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <set>
#include <sstream>

#include "mutab/gamma_rates.h"
#include "mutab/mutabn.h"
#include "mutab/table_store.h"
#include "mutab/worker_pool.h"

const char* const kMutabUsage =
    "Usage:\n"
    "  mutab                                           the console dialogue\n"
    "  mutab --homogeneous N1,N2,... --bias TB         H<N>.txt for each length listed\n"
    "  mutab --gamma N --alpha A --bias TB [--seed S]  Gam_H<N>.txt\n"
    "  mutab --rates FILE --bias TB                    Arb_H<n>.txt, n rates in FILE\n"
    "  mutab --help                                    this text\n"
    "\n"
    "Options:\n"
    "  --homogeneous LIST  lengths, separated by commas; A-B stands for A, A+1, ... B.\n"
    "                      The tables are those of the dialogue's task 1 with the\n"
    "                      largest length listed (1-300: H1.txt ... H300.txt).\n"
    "  --gamma N           a table of N sites with gamma-distributed rates\n"
    "  --alpha A           shape of the gamma distribution (> 0)\n"
    "  --seed S            seed value of the gamma sample, 1 <= |S| <= 161803398;\n"
    "                      without it the dialogue's, so the table is the dialogue's\n"
    "  --rates FILE        a file of relative rates, one per line (a regular file)\n"
    "  --bias TB           transition bias, 0 ... 1\n"
    "  --force             make the tables again even when they are already there\n"
    "  --threads N         threads of the computation (0, the default: all cores);\n"
    "                      the tables are the same for any N\n"
    "\n"
    "A table has 1 ... 959 sites (the largest mutab can build).  Tables go to the\n"
    "working directory under a temporary name and are renamed when complete.  Each\n"
    "gets a record \"<table>.settings\" of its settings, size and checksum; a table\n"
    "whose record matches the settings asked for is kept unless --force is given.\n"
    "Exit status: 0 the tables are there, 1 a rate file was refused or a file\n"
    "could not be written, 2 bad arguments.\n";

namespace {

// Largest seed magnitude ran3 takes.
const long long kMaxSeed = 161803398;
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
  errno = 0;
  v = std::strtoll(s, &end, 10);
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
  v = std::strtof(s, &end);
  if (text.empty() || end == s || *end != '\0' ||
      std::isspace(static_cast<unsigned char>(text[0]))) {
    why = "is not a number";
    return false;
  }
  if (std::isnan(v)) {
    why = "is not a number";
    return false;
  }
  if (std::isinf(v)) {
    why = errno == ERANGE ? "is too large" : "is not finite";
    return false;
  }
  return true;
}

std::string capacity_text(long long n) {
  return std::to_string(n) + " rates: the largest table mutab can build has " +
         std::to_string(mutabn::kMaxSites) + " sites";
}

// A number of sites, 1 ... kMaxSites.
bool parse_sites(const std::string& option, const std::string& text, int& n,
                 std::string& error) {
  long long v = 0;
  std::string why;
  if (!parse_integer(text, v, why)) {
    error = option + " " + quoted(text) + ": " +
            (why == "is too large" ? "too many sites: the largest table mutab can build has " +
                                         std::to_string(mutabn::kMaxSites) + " sites"
                                   : "the number of sites " + why);
    return false;
  }
  if (v < 1) {
    error = option + " " + text + ": a table has at least 1 site";
    return false;
  }
  if (v > mutabn::kMaxSites) {
    error = option + " " + text + ": the largest table mutab can build has " +
            std::to_string(mutabn::kMaxSites) + " sites";
    return false;
  }
  n = static_cast<int>(v);
  return true;
}

bool parse_lengths(const std::string& text, std::vector<int>& lengths, std::string& error) {
  std::set<int> all;
  std::string item;
  std::istringstream in(text);
  if (text.empty() || text.back() == ',') {
    error = "--homogeneous " + quoted(text) + ": a list of lengths such as 1,5,10-20";
    return false;
  }
  while (std::getline(in, item, ',')) {
    const size_t dash = item.find('-', 1);
    if (dash == std::string::npos) {
      int n = 0;
      if (!parse_sites("--homogeneous", item, n, error)) return false;
      all.insert(n);
    } else {
      int a = 0, b = 0;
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

}  // namespace

bool parse_mutab_arguments(const std::vector<std::string>& args, MutabRequest& r,
                           std::string& error) {
  r = MutabRequest();
  std::set<std::string> seen;
  bool have_bias = false, have_alpha = false, have_seed = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string option = args[i], value;
    bool have_value = false;
    const size_t eq = option.find('=');
    if (option.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = option.substr(eq + 1);
      option = option.substr(0, eq);
      have_value = true;
    }
    if (option == "--help" || option == "-h") {
      r.help = true;
      return true;
    }
    const bool is_flag = option == "--force";
    const bool takes_value = option == "--homogeneous" || option == "--gamma" ||
                             option == "--alpha" || option == "--seed" || option == "--rates" ||
                             option == "--bias" || option == "--threads";
    if (!is_flag && !takes_value) {
      error = option.rfind("-", 0) == 0 ? "unknown option " + quoted(option)
                                        : "unexpected argument " + quoted(option);
      return false;
    }
    if (!seen.insert(option).second) {
      error = option + " is given twice";
      return false;
    }
    if (is_flag) {
      if (have_value) {
        error = option + " takes no value";
        return false;
      }
      r.force = true;
      continue;
    }
    if (!have_value) {
      if (i + 1 >= args.size() || args[i + 1].rfind("--", 0) == 0) {
        error = option + " needs a value";
        return false;
      }
      value = args[++i];
    }
    std::string why;
    if (option == "--homogeneous" || option == "--gamma" || option == "--rates") {
      if (r.task != MutabRequest::none) {
        error = "one task at a time: --homogeneous, --gamma or --rates";
        return false;
      }
    }
    if (option == "--homogeneous") {
      r.task = MutabRequest::homogeneous;
      if (!parse_lengths(value, r.lengths, error)) return false;
    } else if (option == "--gamma") {
      r.task = MutabRequest::gamma;
      if (!parse_sites(option, value, r.gamma_sites, error)) return false;
    } else if (option == "--rates") {
      r.task = MutabRequest::rates;
      if (value.empty()) {
        error = "--rates needs a file name";
        return false;
      }
      r.rate_file = value;
    } else if (option == "--alpha") {
      have_alpha = true;
      if (!parse_float(value, r.alpha, why)) {
        error = "--alpha " + quoted(value) + " " + why;
        return false;
      }
      // gamma_dev takes the integer part of the shape as an int.
      if (!(r.alpha > 0) || r.alpha >= 2147483648.0f) {
        error = "--alpha " + value + ": the shape must be above 0 and below 2^31";
        return false;
      }
    } else if (option == "--bias") {
      have_bias = true;
      if (!parse_float(value, r.bias, why)) {
        error = "--bias " + quoted(value) + " " + why;
        return false;
      }
      if (r.bias < 0 || r.bias > 1) {
        error = "--bias " + value + ": the transition bias is from 0 to 1";
        return false;
      }
    } else if (option == "--seed") {
      have_seed = true;
      long long v = 0;
      if (!parse_integer(value, v, why) || v == 0 || v < -kMaxSeed || v > kMaxSeed) {
        error = "--seed " + quoted(value) + ": a whole number from 1 to " +
                std::to_string(kMaxSeed) + " (or its negative)";
        return false;
      }
      r.seed = static_cast<long>(v < 0 ? -v : v);
    } else if (option == "--threads") {
      long long v = 0;
      if (!parse_integer(value, v, why) || v < 0 || v > kMaxThreads) {
        error = "--threads " + quoted(value) + ": a number of threads from 0 (all cores) to " +
                std::to_string(kMaxThreads);
        return false;
      }
      r.threads = static_cast<int>(v);
    }
  }
  if (r.task == MutabRequest::none) {
    error = "no task: give --homogeneous, --gamma or --rates";
    return false;
  }
  if (!have_bias) {
    error = "--bias is missing";
    return false;
  }
  if (r.task == MutabRequest::gamma && !have_alpha) {
    error = "--gamma needs --alpha";
    return false;
  }
  if (r.task != MutabRequest::gamma && (have_alpha || have_seed)) {
    error = std::string(have_alpha ? "--alpha" : "--seed") + " goes with --gamma only";
    return false;
  }
  if (r.task == MutabRequest::gamma && !have_seed) r.seed = kGammaTaskSeed;
  return true;
}

namespace {

struct Table {
  int sites;
  std::string name;
  std::string settings;
};

// Loads the rates of the request into the engine; false with the message
// shown when they are refused.
bool load_rates(const MutabRequest& r, mutabn& engine, std::string& rate_line) {
  if (r.task == MutabRequest::rates) {
    if (!engine.read_mut_rates(r.rate_file.c_str())) {
      std::cerr << "mutab: rate file " << r.rate_file << ": ";
      if (engine.rate_problem.kind == RateFileProblem::too_many)
        std::cerr << "1000 or more rates: the largest table mutab can build has "
                  << mutabn::kMaxSites << " sites\n";
      else
        std::cerr << engine.rate_problem.text << "\n";
      return false;
    }
    if (engine.n_rates > mutabn::kMaxSites) {
      std::cerr << "mutab: rate file " << r.rate_file << ": " << capacity_text(engine.n_rates)
                << "\n";
      return false;
    }
    rate_line = "rates from a file, normalised values " +
                hash_of_values(engine.rates, engine.n_rates) + " (FNV-1a)\n";
    return true;
  }
  std::string text;
  if (r.task == MutabRequest::homogeneous) {
    // The rate file of the dialogue's task 1 for the largest length.
    const int last = r.lengths.back();
    for (int i = 0; i < last; ++i) text += "1.0\n";
    rate_line = "rates homogeneous, " + std::to_string(last) + " sites loaded\n";
  } else {
    text = gamma_task_rates(r.gamma_sites, r.alpha, r.seed).rate_text;
    rate_line = "rates gamma, alpha " + float_text(r.alpha) + ", seed " + std::to_string(r.seed) +
                "\n";
  }
  std::istringstream in(text);
  if (!engine.read_mut_rates(in)) {
    std::cerr << "mutab: the " << (r.task == MutabRequest::gamma ? "gamma" : "homogeneous")
              << " rates cannot be used: " << engine.rate_problem.text << "\n";
    return false;
  }
  return true;
}

}  // namespace

int run_mutab_command_line(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  MutabRequest r;
  std::string error;
  if (!parse_mutab_arguments(args, r, error)) {
    std::cerr << "mutab: " << error << "\n\n" << kMutabUsage;
    return 2;
  }
  if (r.help) {
    std::cout << kMutabUsage;
    return std::cout.flush() ? 0 : 1;
  }

  mutabn& engine = My_H;
  engine.threads = r.threads == 0 ? all_cores() : r.threads;
  std::string rate_line;
  if (!load_rates(r, engine, rate_line)) return 1;

  std::vector<int> lengths = r.lengths;
  if (r.task != MutabRequest::homogeneous) lengths = {engine.n_rates};
  static const char* const kPrefix[] = {"", "H", "Gam_H", "Arb_H"};
  std::vector<Table> todo;
  for (int n : lengths) {
    Table t;
    t.sites = n;
    t.name = kPrefix[r.task] + std::to_string(n) + ".txt";
    t.settings = "mutab H-table settings, version 1\ntable " + t.name + "\nsites " +
                 std::to_string(n) + "\n" + rate_line + "bias " + float_text(r.bias) + "\n";
    if (!r.force && table_is_current(t.name, t.settings)) {
      std::cout << t.name << ": kept, made before with the same settings\n";
      continue;
    }
    todo.push_back(t);
  }

  engine.tr_bias = r.bias;
  engine.tv_prob = (1 - r.bias) / 2;
  engine.init_alph(1001);
  for (const Table& t : todo) {
    AtomicFile out;
    TableDigest digest;
    // The temporary file first: a directory that takes no file is found
    // out before the computation.
    bool ok = out.open(t.name, error);
    if (ok) {
      while (engine.n_cur < t.sites) engine.iterate();
      ok = write_H(engine, t.sites, out.file(), &error, &digest) && out.commit(error);
    }
    if (!ok) {
      std::cout.flush();
      std::cerr << "mutab: cannot write " << t.name << ": " << error << "\n";
      return 1;
    }
    if (!write_settings(t.name, t.settings, digest, error)) {
      std::cout.flush();
      std::cerr << "mutab: " << t.name << " is written, but its record "
                << settings_file_name(t.name) << " cannot be: " << error << "\n";
      return 1;
    }
    std::cout << t.name << ": written\n";
  }
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "mutab: cannot write to the standard output\n";
    return 1;
  }
  return 0;
}
