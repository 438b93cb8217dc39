#include "taufit/bootstrap/raggedness.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Hand-computed r = sum_{i=1}^{d+1} (f_i - f_{i-1})^2 with f_{d+1} = 0.
// Frequencies are listed from 0 differences on (class 1 of the run arrays).
TEST(RaggednessIndex, HandComputedCases) {
  const struct {
    std::vector<float> freq;  // f_0, f_1, ...
    int classes;              // n passed (classes past the list are 0)
    double r;
  } cases[] = {
      // (0.5-0.2)^2 + (0.3-0.5)^2 + (0-0.3)^2 = 0.09 + 0.04 + 0.09
      {{0.2f, 0.5f, 0.3f}, 3, 0.22},
      // trailing zero classes add nothing beyond the drop to 0
      {{0.2f, 0.5f, 0.3f, 0.0f, 0.0f}, 5, 0.22},
      // a zero class inside the distribution counts both ways:
      // (0-0.5)^2 + (0.5-0)^2 + (0-0.5)^2
      {{0.5f, 0.0f, 0.5f}, 3, 0.75},
      // everything at 0 differences: only the drop after it, f_0 is not
      // compared with anything before it
      {{1.0f}, 1, 1.0},
      // everything at 2 differences: (0-0)^2 + (1-0)^2 + (0-1)^2
      {{0.0f, 0.0f, 1.0f}, 3, 2.0},
      // a flat distribution over four classes: only the final drop
      {{0.25f, 0.25f, 0.25f, 0.25f}, 4, 0.0625},
      // the last class of the array is not followed by an entry: it drops to 0
      {{0.1f, 0.9f}, 2, 0.64 + 0.81},
      // classes beyond n are not read
      {{0.1f, 0.9f, 0.7f}, 2, 0.64 + 0.81},
      // nothing observed
      {{0.0f, 0.0f}, 2, 0.0},
  };
  for (const auto& c : cases) {
    std::vector<float> freq(c.freq.size() + 1, 0.0f);  // freq[0] unused
    for (size_t i = 0; i < c.freq.size(); ++i) freq[i + 1] = c.freq[i];
    EXPECT_NEAR(raggedness_index(freq.data(), c.classes), c.r, 1e-7)
        << "first frequency " << c.freq[0] << ", " << c.classes << " classes";
  }
}

}  // namespace
