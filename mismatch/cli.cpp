// The mismatch command line: options, the run over the sample or its groups,
// the output files.

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <sstream>

#include "common/version.h"
#include "mismatch/mismatch.h"

namespace mismatch {

namespace {

const char* const kUsage =
    "usage: mismatch [options] ALIGNMENT   (-- ends the options)\n"
    "Reads a DNA alignment and writes, for the sample or for each group, its mismatch\n"
    "distribution, its statistics, and a taufit input file with starting values.\n"
    "\n"
    "Input\n"
    "  --format F            fasta, phylip, phylip-interleaved, phylip-strict,\n"
    "                        phylip-strict-interleaved, nexus or clustal\n"
    "                        (default: told from the content; gzip files are read too)\n"
    "  --gaps missing|state  a gap is missing data (default) or a fifth state\n"
    "  --complete-deletion   leave out every column in which a sequence lacks data\n"
    "                        (default: pairwise deletion, per pair of sequences)\n"
    "  --groups FILE         two columns, sequence name and group: one set of outputs per group\n"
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
    "Other\n"
    "  --threads N           threads for the pairwise differences (default: every core)\n"
    "  -h, --help            this text\n"
    "  --version             the version\n"
    "\n"
    "Files, for NAME = prefix, or prefix_group with --groups:\n"
    "  NAME.txt              taufit input file (run: taufit NAME.txt BOOTSTRAPS MODEL RATE)\n"
    "  NAME_mismatch.xl      differences and pairs, tab-separated\n"
    "  NAME_stats.xl         sample statistics and starting values, tab-separated\n"
    "Exit status: 0 all written, 1 unusable input, 2 bad arguments,\n"
    "3 a taufit input file could not be written (the reason is printed; the rest is written).\n";

struct Settings {
  std::string alignment;
  Format format = Format::Detect;
  AnalysisOptions analysis;
  std::string groups;
  std::string out_dir = ".";
  std::string prefix;
  ModelSettings model;
  double theta1 = 0;
  bool start_given = false;
  StartValues start;
};

struct UsageError {
  std::string message;
};

bool parse_real(const std::string& s, double& out) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  return errno == 0 && end == s.c_str() + s.size() && std::isfinite(out);
}

bool parse_count(const std::string& s, long& out) {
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

Settings parse_arguments(int argc, const char* const* argv, bool& help, bool& version) {
  Settings s;
  std::set<std::string> model_options;  // model options given, checked against --model
  bool model_given = false;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (options_ended || arg == "-" || arg.empty() || arg[0] != '-') {
      if (!s.alignment.empty()) throw UsageError{"one alignment file only ('" + arg + "' is a second)"};
      s.alignment = arg;
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    std::string value;
    bool has_inline_value = false;
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      const std::size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
        arg.erase(eq);
        has_inline_value = true;
      }
    }
    auto take = [&]() -> std::string {
      if (has_inline_value) return value;
      if (i + 1 >= argc) throw UsageError{arg + " needs a value"};
      return argv[++i];
    };
    auto flag = [&]() {
      if (has_inline_value) throw UsageError{arg + " takes no value"};
    };
    if (arg == "-h" || arg == "--help") {
      flag();
      help = true;
    } else if (arg == "--version") {
      flag();
      version = true;
    } else if (arg == "--format") {
      const std::string v = take();
      if (!parse_format(v, s.format)) throw UsageError{"unknown --format '" + v + "'"};
    } else if (arg == "--gaps") {
      const std::string v = take();
      if (v == "missing") s.analysis.gaps = GapMode::Missing;
      else if (v == "state") s.analysis.gaps = GapMode::State;
      else throw UsageError{"--gaps takes missing or state, not '" + v + "'"};
    } else if (arg == "--complete-deletion") {
      flag();
      s.analysis.deletion = Deletion::Complete;
    } else if (arg == "--groups") {
      s.groups = take();
    } else if (arg == "-o" || arg == "--out-dir") {
      s.out_dir = take();
      if (s.out_dir.empty()) throw UsageError{arg + " needs a directory"};
    } else if (arg == "--prefix") {
      s.prefix = take();
      if (s.prefix.empty() || s.prefix.find('/') != std::string::npos)
        throw UsageError{"--prefix needs a file name without '/'"};
    } else if (arg == "--model") {
      const std::string v = take();
      long m = 0;
      if (!parse_count(v, m) || m < 2 || m > 5) throw UsageError{"--model takes 2, 3, 4 or 5, not '" + v + "'"};
      s.model.model = static_cast<int>(m);
      model_given = true;
    } else if (arg == "--alpha") {
      s.model.alpha = positive_real(arg, take());
      model_options.insert(arg);
    } else if (arg == "--m1") {
      s.model.m1 = positive_count(arg, take());
      model_options.insert(arg);
    } else if (arg == "--m2") {
      s.model.m2 = positive_count(arg, take());
      model_options.insert(arg);
    } else if (arg == "--m3") {
      s.model.m3 = positive_count(arg, take());
      model_options.insert(arg);
    } else if (arg == "--r") {
      s.model.r = positive_real(arg, take());
      model_options.insert(arg);
    } else if (arg == "--r1") {
      s.model.r1 = positive_real(arg, take());
      model_options.insert(arg);
    } else if (arg == "--r2") {
      s.model.r2 = positive_real(arg, take());
      model_options.insert(arg);
    } else if (arg == "--theta1") {
      s.theta1 = positive_real(arg, take());
    } else if (arg == "--start") {
      const std::string v = take();
      std::stringstream in(v);
      std::string a, b, c, extra;
      if (!std::getline(in, a, ',') || !std::getline(in, b, ',') || !std::getline(in, c, ',') ||
          std::getline(in, extra, ','))
        throw UsageError{"--start takes three numbers tau,theta0,theta1, not '" + v + "'"};
      s.start.tau = positive_real("--start tau", a);
      s.start.theta0 = positive_real("--start theta0", b);
      s.start.theta1 = positive_real("--start theta1", c);
      s.start.formed = true;
      s.start_given = true;
    } else if (arg == "--threads") {
      const long t = positive_count(arg, take());
      if (t > 1024) throw UsageError{"--threads takes at most 1024"};
      s.analysis.threads = static_cast<unsigned>(t);
    } else {
      throw UsageError{"unknown option '" + arg + "'"};
    }
  }
  if (help || version) return s;
  if (s.alignment.empty()) throw UsageError{"no alignment file given"};
  if (s.start_given && s.theta1 > 0) throw UsageError{"--theta1 and --start cannot be used together"};

  // Each model takes its own options and needs all of them.
  std::map<int, std::set<std::string>> wanted = {
      {2, {"--m1", "--r"}},
      {3, {"--m1", "--m2", "--r"}},
      {4, {"--m1", "--m2", "--m3", "--r1", "--r2"}},
      {5, {"--alpha"}},
  };
  const std::set<std::string>& own = wanted[s.model.model];
  for (const std::string& o : model_options)
    if (own.count(o) == 0)
      throw UsageError{o + " does not belong to model " + std::to_string(s.model.model) +
                       (model_given ? "" : " (the default; --model chooses another)")};
  if (s.model.model != 5)
    for (const std::string& o : own)
      if (model_options.count(o) == 0)
        throw UsageError{"model " + std::to_string(s.model.model) + " needs " + o};
  return s;
}

// The file name base of an alignment: its name without directories, without
// ".gz" and without one further extension.
std::string default_prefix(const std::string& path) {
  std::string base = std::filesystem::path(path).filename().string();
  if (base.size() > 3 && base.compare(base.size() - 3, 3, ".gz") == 0) base.erase(base.size() - 3);
  const std::size_t dot = base.rfind('.');
  if (dot != std::string::npos && dot > 0) base.erase(dot);
  return base.empty() ? "alignment" : base;
}

// Group names become part of file names: only letters, digits, '.', '-' and
// '_' are kept as they are.
std::string file_safe(const std::string& name) {
  std::string out;
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    out += (std::isalnum(u) || c == '.' || c == '-' || c == '_') ? c : '_';
  }
  return out;
}

std::string g6(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// Writes under a temporary name, then renames: an interrupted run never
// leaves half a file under the final name.
void write_file_atomic(const std::filesystem::path& path, const std::string& text) {
  const std::filesystem::path tmp =
      path.string() + ".tmp" + std::to_string(static_cast<long>(::getpid()));
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) {
      std::error_code ec;
      std::filesystem::remove(tmp, ec);
      throw InputError(path.string() + ": cannot write the file");
    }
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    std::filesystem::remove(tmp, ec);
    throw InputError(path.string() + ": cannot write the file: " + ec.message());
  }
}

struct Sample {
  std::string label;  // for the console: "all sequences" or "group X"
  std::string group;  // empty without groups
  std::string base;   // file name base
  std::vector<std::size_t> members;
};

std::string mutab_arguments(const ModelSettings& m, std::size_t length) {
  if (m.model == 5) return "--gamma " + std::to_string(length) + " --alpha " + g6(m.alpha);
  std::string list;
  std::vector<long> sizes;
  if (m.model == 2) sizes = {m.m1, static_cast<long>(length) - m.m1};
  if (m.model == 3) sizes = {m.m1, m.m2};
  if (m.model == 4) sizes = {m.m1, m.m2, m.m3};
  std::set<long> done;
  for (long v : sizes) {
    if (!done.insert(v).second) continue;
    list += (list.empty() ? "" : ",") + std::to_string(v);
  }
  return "--homogeneous " + list;
}

}  // namespace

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
    const Alignment alignment = read_alignment(s.alignment, s.format);
    out << s.alignment << ": " << alignment.names.size() << " sequences, " << alignment.columns()
        << " columns, read as " << format_description(alignment.format) << "\n";

    const std::string prefix = s.prefix.empty() ? default_prefix(s.alignment) : s.prefix;
    std::vector<Sample> samples;
    if (s.groups.empty()) {
      Sample all{"all sequences", "", prefix, {}};
      for (std::size_t i = 0; i < alignment.names.size(); ++i) all.members.push_back(i);
      samples.push_back(all);
    } else {
      std::vector<std::string> unassigned;
      const std::vector<Group> groups = read_groups(s.groups, alignment, unassigned);
      std::map<std::string, std::string> base_of;
      for (const Group& g : groups) {
        const std::string base = prefix + "_" + file_safe(g.name);
        if (base_of.count(base) != 0)
          throw InputError(s.groups + ": groups '" + base_of[base] + "' and '" + g.name +
                           "' would write the same files (" + base + ".txt)");
        base_of[base] = g.name;
        samples.push_back(Sample{"group " + g.name, g.name, base, g.members});
      }
      if (!unassigned.empty()) {
        out << "note: " << unassigned.size() << " sequence" << (unassigned.size() == 1 ? " has" : "s have")
            << " no group in " << s.groups << " and " << (unassigned.size() == 1 ? "is" : "are")
            << " left out (first: '" << unassigned.front() << "')\n";
      }
    }

    // Never write over the files being read.
    const std::filesystem::path dir(s.out_dir);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (!std::filesystem::is_directory(dir, ec))
      throw InputError(s.out_dir + ": cannot create the output directory");
    for (const Sample& sample : samples)
      for (const char* suffix : {".txt", "_mismatch.xl", "_stats.xl"}) {
        const std::filesystem::path target = dir / (sample.base + suffix);
        for (const std::string& input : {s.alignment, s.groups}) {
          if (input.empty()) continue;
          if (std::filesystem::exists(target, ec) && std::filesystem::equivalent(target, input, ec))
            throw InputError(target.string() + ": is an input file; give --prefix or --out-dir so "
                             "that the outputs go elsewhere");
        }
      }

    int status = 0;
    for (const Sample& sample : samples) {
      const SampleStatistics st = analyse(alignment, sample.members, s.analysis);
      const std::size_t length = st.sites_used;
      out << "\n" << sample.base << " (" << sample.label << ")\n"
          << "  sequences              " << st.sequences << "\n"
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
      std::string why_no_input;
      if (st.pairs == 0) {
        why_no_input = "no pair of sequences to compare";
      } else {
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
        const std::string bad_settings = check_settings(s.model, length);
        if (!bad_settings.empty()) why_no_input = bad_settings;
        else if (!(needs = table_needs(s.model, length, st.distribution.size())).why.empty())
          why_no_input = needs.why;
        else if (!start.formed)
          why_no_input = "no starting values (" + moments.why + "); give them with --start T,TH0,TH1";
      }

      std::ostringstream dist;
      dist << "differences\tpairs\n";
      for (std::size_t k = 0; k < st.distribution.size(); ++k)
        dist << k << "\t" << st.distribution[k] << "\n";

      std::ostringstream stats;
      stats << "alignment\t" << s.alignment << "\n"
            << "group\t" << (sample.group.empty() ? "(all)" : sample.group) << "\n"
            << "gaps\t" << (s.analysis.gaps == GapMode::State ? "state" : "missing") << "\n"
            << "deletion\t" << (s.analysis.deletion == Deletion::Complete ? "complete" : "pairwise") << "\n"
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
        notes.push_back("no taufit input file: " + why_no_input);
      }
      for (const std::string& n : notes) stats << "note\t" << n << "\n";

      write_file_atomic(dir / (sample.base + "_mismatch.xl"), dist.str());
      write_file_atomic(dir / (sample.base + "_stats.xl"), stats.str());
      std::string written = sample.base + "_mismatch.xl, " + sample.base + "_stats.xl";
      if (why_no_input.empty()) {
        const StartValues& start = s.start_given ? s.start : moments;
        write_file_atomic(dir / (sample.base + ".txt"),
                          taufit_input(s.model, length, start, st.distribution));
        written += ", " + sample.base + ".txt";
      } else {
        // A stale input file from an earlier run would pass for this one.
        std::filesystem::remove(dir / (sample.base + ".txt"), ec);
        // No model can hold the sample: an error of the run, not of a setting.
        status = (needs.no_model || status == 1) ? 1 : 3;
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
    }
    return status;
  } catch (const InputError& e) {
    err << "mismatch: " << e.what() << "\n";
    return 1;
  } catch (const std::bad_alloc&) {
    err << "mismatch: out of memory\n";
    return 1;
  }
}

}  // namespace mismatch
