// Readers of the mismatch input file, one per mutation model.  Every fault
// in the header ends the program with a message and exit status 0, so a
// reader that returns has succeeded.

#include <climits>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "taufit/estimation/ann_missmatch.h"
#include "common/run_exit.h"
#include "numeric/int_range.h"
#include "taufit/text/my_string.h"

namespace {

// The run arrays hold kRunArraySize floats; classes 1 .. kMaxCountLines.
const int kMaxCountLines = 99;

[[noreturn]] void abort_reading(ann_missmatch& record, const char* message) {
  std::cout << message << std::flush;
  record.summary_out.flush();
  end_program();
}

// First word of the next line, taken with read_word.
my_string first_word(std::istream& input) {
  my_string line, word;
  read_line(line, input);
  std::istringstream words(line.c_str());
  read_word(word, words);
  return word;
}

// Integer of a word as atol reads it, kept within int.
int to_int(const my_string& word) { return clamp_to_int(std::strtol(word.c_str(), nullptr, 10)); }

float to_float(const my_string& word) {
  return static_cast<float>(std::strtod(word.c_str(), nullptr));
}

// An int item that must be > 0: line read, word taken, checked.
int read_positive_int(ann_missmatch& record, std::istream& input, const char* unreadable,
                      const char* bad) {
  my_string word = first_word(input);
  if (word.is_empty()) abort_reading(record, unreadable);
  int v = to_int(word);
  if (!(v > 0)) abort_reading(record, bad);
  return v;
}

float read_positive_float(ann_missmatch& record, std::istream& input, const char* unreadable,
                          const char* bad) {
  my_string word = first_word(input);
  if (word.is_empty()) abort_reading(record, unreadable);
  float v = to_float(word);
  if (!(v > 0.0f)) abort_reading(record, bad);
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
  float tau = to_float(w[0]);
  float theta0 = to_float(w[1]);
  float theta1 = to_float(w[2]);
  if (!(tau > 0.0f) || !(theta0 > 0.0f) || !(theta1 > 0.0f)) abort_reading(record, kBadInitial);
  record.tau = tau;
  record.theta0 = theta0;
  record.theta1 = theta1;
}

// The counts section, shared by all models.
void read_counts(ann_missmatch& record, std::istream& input, float* x, float* y, int& k,
                 int& T) {
  k = 0;
  long long total = 0;
  int lines = 0;
  for (;;) {
    if (!input.good()) break;
    ++k;
    my_string word = first_word(input);
    if (word.is_empty()) break;
    if (k > kMaxCountLines)
      abort_reading(record,
                    "Too many count lines in input file (at most 99), aborting program...");
    long count = std::strtol(word.c_str(), nullptr, 10);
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
  record.class_count_plus1 = k + 1;
  record.pair_count = T;
  double n = (std::sqrt(8.0 * T + 1.0) + 1.0) / 2.0;
  record.sample_size = std::isfinite(n) ? static_cast<int>(n) : 0;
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

}  // namespace

int ann_missmatch::read_two_rate(std::istream& input, float* x, float* y, int& k, int& T) {
  int length = read_positive_int(*this, input, kUnreadableL, kBadL);
  int sites1 = read_positive_int(*this, input, kUnreadableM1, kBadM1);
  long long sites2 = static_cast<long long>(length) - sites1;
  if (!(sites2 > 0)) abort_reading(*this, kBadM2);
  m1 = sites1;
  m2 = static_cast<int>(sites2);
  rate_ratio = read_positive_float(*this, input, kUnreadableRatio, kBadRatio);
  read_initial_values(*this, input, false);
  read_counts(*this, input, x, y, k, T);
  return 1;
}

int ann_missmatch::read_three_rate(std::istream& input, float* x, float* y, int& k, int& T) {
  int length = read_positive_int(*this, input, kUnreadableL, kBadL);
  m1 = read_positive_int(*this, input, kUnreadableM1, kBadM1);
  m2 = read_positive_int(*this, input, kUnreadableM2, kBadM2);
  long long sites3 = static_cast<long long>(length) - m1 - m2;
  if (!(sites3 > 0)) abort_reading(*this, "Bad value for m3, aborting program...");
  m3 = static_cast<int>(sites3);
  rate_ratio = read_positive_float(*this, input, kUnreadableRatio, kBadRatio);
  read_initial_values(*this, input, false);
  read_counts(*this, input, x, y, k, T);
  return 1;
}

int ann_missmatch::read_four_rate(std::istream& input, float* x, float* y, int& k, int& T) {
  read_positive_int(*this, input, kUnreadableL, kBadL);
  m1 = read_positive_int(*this, input, kUnreadableM1, kBadM1);
  m2 = read_positive_int(*this, input, kUnreadableM2, kBadM2);
  m3 = read_positive_int(*this, input, kUnreadableM3, kBadM3);
  rate_ratio1 = read_positive_float(*this, input, kUnreadableRatio, kBadRatio);
  rate_ratio2 = read_positive_float(*this, input, kUnreadableRatio, kBadRatio);
  read_initial_values(*this, input, false);
  read_counts(*this, input, x, y, k, T);
  return 1;
}

int ann_missmatch::read_n_rate(std::istream& input, float* x, float* y, int& k, int& T) {
  my_string line;
  read_line(line, input);
  m1 = to_int(line);
  read_line(line, input);
  gamma_alpha = to_float(line);
  read_line(line, input);
  h_file_name = line.c_str();
  read_initial_values(*this, input, true);
  read_counts(*this, input, x, y, k, T);
  return 1;
}

void ann_missmatch::read_input(std::istream& input, float* x, float* y, int& k, int& T) {
  switch (model) {
    case 2: read_two_rate(input, x, y, k, T); break;
    case 3: read_three_rate(input, x, y, k, T); break;
    case 4: read_four_rate(input, x, y, k, T); break;
    default: read_n_rate(input, x, y, k, T); break;
  }
  if (model == 2 || model == 3) {
    m3 = 0;
    gamma_alpha = -1.0f;
  } else if (model == 4) {
    gamma_alpha = -1.0f;
  } else {
    m2 = 0;
    m3 = 0;
  }
}
