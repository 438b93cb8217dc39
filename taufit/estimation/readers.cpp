// Readers of the mismatch input file, one per mutation model.  Every fault
// of the file is returned as a status (status_kind::bad_input) with the
// message the front end prints before it ends the program (exit status 0);
// nothing is printed here.  Every number must be a number as a
// whole word, finite, and within what the H tables and the simulator hold:
// a class of at most kMaxHTableSize sites, rate ratios in [1e-30, 1e30], a
// gamma shape of 0.01 or more (or 0 and below for equal rates).

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <iostream>
#include <sstream>
#include <string>

#include "common/rate_models.h"
#include "common/status.h"
#include "taufit/estimation/ann_missmatch.h"
#include "taufit/ratemodels/h_table_loader.h"
#include "taufit/ratemodels/model_matrices.h"
#include "taufit/estimation/run_arrays.h"
#include "taufit/text/my_string.h"

namespace {

// Count lines a model can take: 99 for the four-rate model (its matrix has
// 100 hit columns), 199 for the two- and three-rate models (200), and up to
// kMaxClasses for the n-rate model, whose table's hit columns are checked
// once it is loaded (ann_missmatch::estimate).

// A fault found deep in a reader: thrown to the reader's entry point, which
// returns it as a status (read_guarded).
struct reading_failure {
  std::string message;
};

[[noreturn]] void abort_reading(ann_missmatch&, const std::string& message) {
  throw reading_failure{message};
}

// The reader's work, with a fault as its status.
template <typename Work>
status read_guarded(Work work) {
  try {
    work();
  } catch (const reading_failure& f) {
    return status::failure(status_kind::bad_input, f.message);
  }
  return status::success();
}

// First word of the next line, taken with read_word.
my_string first_word(std::istream& input) {
  my_string line, word;
  read_line(line, input);
  std::istringstream words(line.c_str());
  read_word(word, words);
  return word;
}

// Sites of one rate class: an H table describes at most this many (its
// rows are the numbers of differing sites), so no class can be larger.
const long kMaxClassSites = kMaxHTableSites;

// Rate ratios are kept in [1e-30, 1e30]: with at most kMaxClassSites sites
// a class, the weighted site totals of the model matrices (m1 r + m2, and
// m1 r1 + m2 + m3 / r2) then stay far inside the single-precision range, so
// no class probability becomes infinite, zero by underflow or not a number.
const float kMinRateRatio = 1e-30f;
const float kMaxRateRatio = 1e30f;

// Smallest positive gamma shape.  A gamma(a) deviate drawn as p^(1/a)
// (p uniform) underflows to 0 in double precision when p < exp(-745 a):
// for a = 0.001 three draws in four, so all the sites of a short sequence
// can get rate 0 and the simulated rates become 0/0.  From a = 0.01 on that
// chance is below 1e-3 a site and never reaches a whole sequence.
const float kMinGammaShape = 0.01f;

// An integer word: optional sign and decimal digits, nothing else, within
// the int range.  "1e3" or "12.5" is no integer (atol would read 1 or 12).
bool whole_int(const my_string& word, long& v) {
  const char* s = word.c_str();
  char* end = nullptr;
  errno = 0;
  v = std::strtol(s, &end, 10);
  if (end == s || *end != '\0' || errno == ERANGE) return false;
  return v >= INT_MIN && v <= INT_MAX;
}

// A real word: a number (as strtod reads it) and nothing else, finite in
// single precision.  A value beyond the float range is refused before the
// conversion, which would be undefined.
bool finite_float(const my_string& word, float& v) {
  const char* s = word.c_str();
  char* end = nullptr;
  const double d = std::strtod(s, &end);
  if (end == s || *end != '\0' || !std::isfinite(d) || std::fabs(d) > FLT_MAX) return false;
  v = static_cast<float>(d);
  return true;
}

// An int item in 1 .. max: line read, word taken, checked.
int read_positive_int(ann_missmatch& record, std::istream& input, const char* unreadable,
                      const char* bad, long max) {
  my_string word = first_word(input);
  if (word.is_empty()) abort_reading(record, unreadable);
  long v = 0;
  if (!whole_int(word, v) || !(v > 0) || v > max) abort_reading(record, bad);
  return static_cast<int>(v);
}

float read_rate_ratio(ann_missmatch& record, std::istream& input, const char* unreadable,
                      const char* bad) {
  my_string word = first_word(input);
  if (word.is_empty()) abort_reading(record, unreadable);
  float v = 0.0f;
  if (!finite_float(word, v) || !(v >= kMinRateRatio && v <= kMaxRateRatio))
    abort_reading(record, bad);
  return v;
}

const char kUnreadableInitial[] = "Unable to read some initial values, aborting program...";
const char kBadInitial[] = "Bad value for some initial values, aborting program...";

// tau, theta0, theta1 from one line; strict = single separators only.
void read_initial_values(ann_missmatch& record, std::istream& input, bool strict) {
  my_string line;
  read_line(line, input);
  std::istringstream words(line.c_str());
  my_string w[3];
  for (auto& word : w) {
    if (strict)
      read_token(word, words);
    else
      read_word(word, words);
  }
  if (w[0].is_empty() || w[1].is_empty() || w[2].is_empty())
    abort_reading(record, kUnreadableInitial);
  // Each value a finite single-precision number above 0 (tau = 1e308 would
  // become an infinite float).
  float v[3] = {0.0f, 0.0f, 0.0f};
  for (int i = 0; i < 3; ++i)
    if (!finite_float(w[i], v[i]) || !(v[i] > 0.0f)) abort_reading(record, kBadInitial);
  const float tau = v[0], theta0 = v[1], theta1 = v[2];
  record.tau = tau;
  record.theta0 = theta0;
  record.theta1 = theta1;
}

// The counts section, shared by all models.
void read_counts(ann_missmatch& record, std::istream& input, float* x, float* y, int& k,
                 int& T, int max_lines) {
  k = 0;
  long long total = 0;
  int lines = 0;
  for (;;) {
    if (!input.good()) break;
    ++k;
    my_string word = first_word(input);
    if (word.is_empty()) break;
    if (k > max_lines)
      abort_reading(record, "Too many count lines in input file (at most " +
                                std::to_string(max_lines) + "), aborting program...");
    // A word without a number counts 0; a number must be a whole one within
    // the int range, checked before it is added to the total.
    long count = 0;
    const char* digits = word.c_str();
    char* end = nullptr;
    std::strtol(digits, &end, 10);
    if (end != digits && !whole_int(word, count)) {
      abort_reading(record, "Bad value for count line " + std::to_string(k) +
                                " in input file, aborting program...");
    }
    y[k] = static_cast<float>(count);
    x[k] = static_cast<float>(k - 1);
    total += count;
    if (total > INT_MAX || total < INT_MIN)
      abort_reading(record, "Total of the counts too large in input file, aborting program...");
    lines = k;
  }
  if (total == 0)
    abort_reading(record, "The counts in input file sum to 0, aborting program...");
  // Entries past the data are set over the whole array, so that no later
  // step sees an unset value, whatever k it uses.
  for (int i = lines + 1; i < ann_missmatch::kRunArraySize; ++i) {
    x[i] = static_cast<float>(i - 1);
    y[i] = 0.0f;
  }
  T = static_cast<int>(total);
  record.count_lines = lines;
  record.class_count_plus1 = k + 1;
  record.pair_count = T;
  double n = (std::sqrt(8.0 * T + 1.0) + 1.0) / 2.0;
  record.sample_size = std::isfinite(n) ? static_cast<int>(n) : 0;
}

// The model matrix built from class tables has rows 0 ... last_row
// differences.  The fit sums the classes read and up to 10 more, never past
// that row (see ann_missmatch::estimate); an input with more count lines
// than the matrix has rows cannot be fitted and is refused here, before
// anything is written.
void check_matrix_reach(ann_missmatch& record, int k, int hit_columns,
                        std::initializer_list<int> classes) {
  if (record.count_lines > kShortInputLines) return;  // checked on the matrix, with --hits advice
  const int last_row = model_matrix_last_row(hit_columns, classes);
  if (k <= last_row) return;
  int sites = 0;
  for (int m : classes) sites += m;
  abort_reading(record, "Too many count lines in input file for its H tables (" +
                            std::to_string(record.count_lines) + " count lines, but the model "
                            "matrix of " + std::to_string(sites) + " sites reaches " +
                            std::to_string(last_row) + " differences; at most " +
                            std::to_string(last_row - 1) + " count lines), aborting program...");
}

const char kUnreadableL[] = "Unable to read sequence length in input file, aborting program...";
const char kBadL[] = "Bad value for sequence length in input file, aborting program...";
const char kUnreadableM1[] = "Unable to read m1 in input file, aborting program...";
const char kBadM1[] = "Bad value for m1 in input file, aborting program...";
const char kUnreadableM2[] = "Unable to read m2 in input file, aborting program...";
const char kBadM2[] = "Bad value for m2 in input file, aborting program...";
const char kUnreadableM3[] = "Unable to read m3 in input file, aborting program...";
const char kBadM3[] = "Bad value for m3 in input file, aborting program...";
const char kUnreadableRatio[] = "Unable to read mutation ratio in input file, aborting program...";
const char kBadRatio[] = "Bad value for mutation ratio in input file, aborting program...";
const char kUnreadableAlpha[] = "Unable to read alpha in input file, aborting program...";
const char kBadAlpha[] = "Bad value for alpha in input file, aborting program...";

}  // namespace

status ann_missmatch::read_two_rate(std::istream& input, float* x, float* y, int& k, int& T) {
  return read_guarded([&] {
    int length = read_positive_int(*this, input, kUnreadableL, kBadL, 2 * kMaxClassSites);
    int sites1 = read_positive_int(*this, input, kUnreadableM1, kBadM1, kMaxClassSites);
    long long sites2 = static_cast<long long>(length) - sites1;
    if (!(sites2 > 0) || sites2 > kMaxClassSites) abort_reading(*this, kBadM2);
    m1 = sites1;
    m2 = static_cast<int>(sites2);
    rate_ratio = read_rate_ratio(*this, input, kUnreadableRatio, kBadRatio);
    read_initial_values(*this, input, false);
    read_counts(*this, input, x, y, k, T, rate_models::model(2).count_lines);
    check_matrix_reach(*this, k, 200, {m1, m2});
  });
}

status ann_missmatch::read_three_rate(std::istream& input, float* x, float* y, int& k, int& T) {
  return read_guarded([&] {
    int length = read_positive_int(*this, input, kUnreadableL, kBadL, 3 * kMaxClassSites);
    m1 = read_positive_int(*this, input, kUnreadableM1, kBadM1, kMaxClassSites);
    m2 = read_positive_int(*this, input, kUnreadableM2, kBadM2, kMaxClassSites);
    long long sites3 = static_cast<long long>(length) - m1 - m2;
    if (!(sites3 > 0) || sites3 > kMaxClassSites)
      abort_reading(*this, "Bad value for m3, aborting program...");
    m3 = static_cast<int>(sites3);
    rate_ratio = read_rate_ratio(*this, input, kUnreadableRatio, kBadRatio);
    read_initial_values(*this, input, false);
    read_counts(*this, input, x, y, k, T, rate_models::model(3).count_lines);
    check_matrix_reach(*this, k, 200, {m1, m2});
  });
}

status ann_missmatch::read_four_rate(std::istream& input, float* x, float* y, int& k, int& T) {
  return read_guarded([&] {
    read_positive_int(*this, input, kUnreadableL, kBadL, 3 * kMaxClassSites);
    m1 = read_positive_int(*this, input, kUnreadableM1, kBadM1, kMaxClassSites);
    m2 = read_positive_int(*this, input, kUnreadableM2, kBadM2, kMaxClassSites);
    m3 = read_positive_int(*this, input, kUnreadableM3, kBadM3, kMaxClassSites);
    rate_ratio1 = read_rate_ratio(*this, input, kUnreadableRatio, kBadRatio);
    rate_ratio2 = read_rate_ratio(*this, input, kUnreadableRatio, kBadRatio);
    read_initial_values(*this, input, false);
    read_counts(*this, input, x, y, k, T, rate_models::model(4).count_lines);
    check_matrix_reach(*this, k, 100, {m1, m2, m3});
  });
}

status ann_missmatch::read_n_rate(std::istream& input, float* x, float* y, int& k, int& T) {
  return read_guarded([&] {
    // The length and alpha are the first words of their lines; they are
    // checked after the initial values, so that a file that ends early gives
    // the initial-values message, as it always has.
    const my_string length_word = first_word(input);
    const my_string alpha_word = first_word(input);
    my_string line;
    read_line(line, input);
    h_file_name = line.c_str();
    read_initial_values(*this, input, true);
    // The table describes the whole sequence: at most kMaxClassSites sites.
    long length = 0;
    if (length_word.is_empty()) abort_reading(*this, kUnreadableL);
    if (!whole_int(length_word, length) || !(length > 0) || length > kMaxClassSites)
      abort_reading(*this, kBadL);
    m1 = static_cast<int>(length);
    // A shape of 0 or less means equal rates in the simulation.
    if (alpha_word.is_empty()) abort_reading(*this, kUnreadableAlpha);
    if (!finite_float(alpha_word, gamma_alpha) || (gamma_alpha > 0.0f && gamma_alpha < kMinGammaShape))
      abort_reading(*this, kBadAlpha);
    read_counts(*this, input, x, y, k, T, kMaxClasses);
  });
}

status ann_missmatch::read_input(std::istream& input, float* x, float* y, int& k, int& T) {
  // One reader per number of class sizes the input gives.
  const rate_models::model_info& info = rate_models::model(settings_.model);
  status read;
  switch (info.input_classes) {
    case 1:
      read = read_two_rate(input, x, y, k, T);
      break;
    case 2:
      read = read_three_rate(input, x, y, k, T);
      break;
    case 3:
      read = read_four_rate(input, x, y, k, T);
      break;
    default: read = read_n_rate(input, x, y, k, T); break;
  }
  if (!read.ok) return read;
  // The sizes and shape a model does not have are left at 0 and -1.
  if (info.input_classes < 3) m3 = 0;
  if (info.input_classes == 0) m2 = 0;
  if (!rate_models::has_gamma_shape(settings_.model)) gamma_alpha = -1.0f;
  return read;
}

status ann_missmatch::parse_input(std::istream& input, mismatch_input& in) {
  in = mismatch_input();
  in.x.assign(kRunArraySize, 0.0f);
  in.y.assign(kRunArraySize, 0.0f);
  const status read = read_input(input, in.x.data(), in.y.data(), in.k, in.T);
  if (!read.ok) return read;
  in.model = settings_.model;
  in.m1 = m1;
  in.m2 = m2;
  in.m3 = m3;
  in.rate_ratio = rate_ratio;
  in.rate_ratio1 = rate_ratio1;
  in.rate_ratio2 = rate_ratio2;
  in.gamma_alpha = gamma_alpha;
  in.h_file_name = h_file_name;
  in.tau = tau;
  in.theta0 = theta0;
  in.theta1 = theta1;
  in.count_lines = count_lines;
  in.class_count_plus1 = class_count_plus1;
  in.pair_count = pair_count;
  in.sample_size = sample_size;
  return read;
}

void ann_missmatch::use_input(const mismatch_input& in, float* x, float* y, int& k, int& T) {
  std::copy(in.x.begin(), in.x.end(), x);
  std::copy(in.y.begin(), in.y.end(), y);
  k = in.k;
  T = in.T;
  // Every reader sets the class sizes, the shape and the initial values;
  // the rate ratios and the table name only where the model has them.
  m1 = in.m1;
  m2 = in.m2;
  m3 = in.m3;
  gamma_alpha = in.gamma_alpha;
  if (rate_models::has_rate_ratio(settings_.model)) rate_ratio = in.rate_ratio;
  if (rate_models::has_two_ratios(settings_.model)) {
    rate_ratio1 = in.rate_ratio1;
    rate_ratio2 = in.rate_ratio2;
  }
  if (!rate_models::uses_class_tables(settings_.model)) h_file_name = in.h_file_name;
  tau = in.tau;
  theta0 = in.theta0;
  theta1 = in.theta1;
  count_lines = in.count_lines;
  class_count_plus1 = in.class_count_plus1;
  pair_count = in.pair_count;
  sample_size = in.sample_size;
}
