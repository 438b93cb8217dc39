// simulate_datasets: mismatch distributions of samples simulated under a
// sudden expansion with known tau, theta0 and theta1, by the same coalescent
// simulator that taufit's bootstrap uses.  The verification driver turns
// each line into a taufit input file and checks whether the fitted intervals
// cover the known values.
//
//   simulate_datasets --model 2|5 --n SEQUENCES --sites L --tau T
//                     --theta0 X --theta1 Y --seed S --count C
//                     [--m1 M --r R] (model 2) [--alpha A] (model 5)
//                     [--transition TS]
//
// Data set i (0 .. C-1) restarts the uniform generator with seed value S + i,
// so any data set can be made again on its own.  One line per data set on
// standard output:
//   <i> <TAB> <polymorphic sites> <TAB> <pairs lost> <TAB> <count of 0 differences> <count of 1> ...
// "pairs lost" counts the pairs that differ at more sites than the class
// range holds (kept out of the counts; the driver rejects such data sets).
// The simulator's own progress text is kept off standard output.  For
// model 5 the first set of rates leaves test_gam.txt in the working
// directory: the driver runs it in a scratch directory.
//
// Model 5: every data set draws fresh gamma(alpha) rates for its sites, as
// every bootstrap replicate after the first does.

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>

#include "common/status.h"
#include "numeric/deviates.h"
#include "taufit/simulator/simulate_replicate.h"

namespace {

// Largest seed value the generator accepts.
const long kMaxSeedValue = 161803398L;

struct Settings {
  int model = 0;
  int n = 0;
  int sites = 0;
  int m1 = 0;
  float r = 1.0f;
  float alpha = 0.0f;
  float tau = -1.0f, theta0 = -1.0f, theta1 = -1.0f;
  float transition = 0.95f;
  long seed = 0;
  int count = 0;
};

[[noreturn]] void usage(const std::string& why) {
  std::cerr << "simulate_datasets: " << why << "\n"
            << "usage: simulate_datasets --model 2|5 --n SEQUENCES --sites L --tau T --theta0 X"
               " --theta1 Y --seed S --count C [--m1 M --r R] [--alpha A] [--transition TS]\n";
  std::exit(2);
}

double number(const char* name, const char* text) {
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || !std::isfinite(v))
    usage(std::string("not a number for ") + name + ": '" + text + "'");
  return v;
}

Settings parse(int argc, char** argv) {
  Settings s;
  for (int i = 1; i < argc; i += 2) {
    const std::string key = argv[i];
    if (i + 1 >= argc) usage("no value after " + key);
    const char* v = argv[i + 1];
    if (key == "--model") s.model = static_cast<int>(number("--model", v));
    else if (key == "--n") s.n = static_cast<int>(number("--n", v));
    else if (key == "--sites") s.sites = static_cast<int>(number("--sites", v));
    else if (key == "--m1") s.m1 = static_cast<int>(number("--m1", v));
    else if (key == "--r") s.r = static_cast<float>(number("--r", v));
    else if (key == "--alpha") s.alpha = static_cast<float>(number("--alpha", v));
    else if (key == "--tau") s.tau = static_cast<float>(number("--tau", v));
    else if (key == "--theta0") s.theta0 = static_cast<float>(number("--theta0", v));
    else if (key == "--theta1") s.theta1 = static_cast<float>(number("--theta1", v));
    else if (key == "--transition") s.transition = static_cast<float>(number("--transition", v));
    else if (key == "--seed") s.seed = static_cast<long>(number("--seed", v));
    else if (key == "--count") s.count = static_cast<int>(number("--count", v));
    else usage("unknown option " + key);
  }
  if (s.model != 2 && s.model != 5) usage("--model must be 2 or 5");
  if (s.n < 2 || s.n > 2000) usage("--n must be 2 ... 2000");
  if (s.sites < 1 || s.sites > 959) usage("--sites must be 1 ... 959");
  if (s.model == 2 && (s.m1 < 1 || s.m1 >= s.sites)) usage("--m1 must be 1 ... sites - 1");
  if (s.model == 2 && !(s.r > 0.0f)) usage("--r must be > 0");
  if (s.model == 5 && !(s.alpha > 0.0f)) usage("--alpha must be > 0");
  if (!(s.tau >= 0.0f) || !(s.theta0 >= 0.0f) || !(s.theta1 > 0.0f))
    usage("--tau, --theta0 must be >= 0 and --theta1 > 0");
  if (!(s.transition >= 0.0f && s.transition <= 1.0f)) usage("--transition must be 0 ... 1");
  if (s.count < 0) usage("--count must be >= 0");
  if (s.seed < 1 || s.seed + s.count > kMaxSeedValue) usage("--seed must be 1 ... 161803398 - count");
  return s;
}

// Swallows the simulator's console text.
struct NullBuffer : std::streambuf {
  int overflow(int c) override { return c; }
};

}  // namespace

int main(int argc, char** argv) {
  const Settings s = parse(argc, argv);

  // The population size taufit simulates with; theta and tau set the
  // mutation rate and the date of the expansion from it.
  const int kPopSize = 4000000;
  replicate_settings settings;
  settings.tau = s.tau;
  settings.theta0 = s.theta0;
  settings.theta1 = s.theta1;
  settings.pop_size = kPopSize;
  settings.sample_size = s.n;
  settings.transition_rate = s.transition;
  if (s.model == 2) {
    settings.m1 = s.m1;
    settings.m2 = s.sites - s.m1;
    settings.rate_ratio = s.r;
    settings.gamma_alpha = -1.0f;
  } else {
    settings.m1 = s.sites;
    settings.m2 = 0;
    settings.rate_ratio = 1.0f;
    settings.gamma_alpha = s.alpha;
  }

  // Classes handed to the simulator: it fills entries 1 .. classes + 9, all
  // that the run arrays hold.
  const int classes = kRunArraySize - 10;
  const long pairs = static_cast<long>(s.n) * (s.n - 1) / 2;
  float x[kRunArraySize] = {};
  float freq[kRunArraySize] = {};
  float polymorphic = 0.0f;

  NullBuffer null_buffer;
  std::streambuf* console = std::cout.rdbuf(&null_buffer);
  std::ostringstream out;

  // The first replicate of a run takes gamma quantiles, every later one
  // fresh deviates: one replicate ahead puts every data set on the second path.
  if (s.model == 5) simulate_replicate(settings, x, freq, classes, polymorphic);
  take_notes();  // the simulator's progress lines: not wanted here

  for (int i = 0; i < s.count; ++i) {
    long seed = -(s.seed + i);
    ran3(&seed);
    const int simulated = simulate_replicate(settings, x, freq, classes, polymorphic);
    take_notes();
    if (!simulated) {
      std::cout.rdbuf(console);
      std::cerr << "simulate_datasets: data set " << i << " could not be simulated\n";
      return 1;
    }
    // Frequencies are counts / pairs in single precision: rounding gives the
    // counts back exactly for any sample of up to 2000 sequences.
    long counts[kRunArraySize] = {};
    long total = 0;
    int last = 1;
    for (int c = 1; c < kRunArraySize; ++c) {
      counts[c] = std::lround(static_cast<double>(freq[c]) * static_cast<double>(pairs));
      total += counts[c];
      if (counts[c] > 0) last = c;
    }
    out << i << "\t" << static_cast<long>(polymorphic) << "\t" << (pairs - total)
        << "\t";
    for (int c = 1; c <= last; ++c) out << (c > 1 ? " " : "") << counts[c];
    out << "\n";
  }
  std::cout.rdbuf(console);
  std::cout << out.str();
  return 0;
}
