#ifndef TAUFIT_ESTIMATION_MISMATCH_INPUT_H
#define TAUFIT_ESTIMATION_MISMATCH_INPUT_H

#include <string>
#include <vector>

// What a taufit input file holds, read once (ann_missmatch::parse_input)
// and given to each run, which takes from it what the model's reader sets
// (ann_missmatch::use_input).  Both runs start from the file's values.
struct mismatch_input {
  int model = 0;
  // Class sizes; the ones the model does not use are 0 (m3 of models 2 and
  // 3, m2 and m3 of the n-rate model, whose m1 is the sequence length).
  int m1 = 0, m2 = 0, m3 = 0;
  float rate_ratio = 0.0f;                         // models 2 and 3
  float rate_ratio1 = 0.0f, rate_ratio2 = 0.0f;    // model 4
  float gamma_alpha = -1.0f;                       // n-rate model, else -1
  std::string h_file_name;                         // n-rate model
  float tau = 0.0f, theta0 = 0.0f, theta1 = 0.0f;  // initial values
  // x[i] = i - 1 and y[i] the count of line i from i = 1, over the whole
  // run array; k count lines read (one past the last on a clean end), T
  // their total.
  std::vector<float> x, y;
  int k = 0, T = 0;
  int count_lines = 0, class_count_plus1 = 0, pair_count = 0, sample_size = 0;
};

#endif
