/*
 * Runs two front-end rules through tables of cases: how the result file's name comes from the
 * input's name, and how settings outside their ranges are replaced.
 */
#include "taufit/frontend/frontend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// The expected names fit one rule: take the text from the last dot on and cut the name where that
// text first occurs. So "a.txt.b.txt" is cut at its first ".txt", leaving "a".
TEST(ResultFileName, Cases) {
  const struct {
    std::string input, result;
  } cases[] = {
      {"pop1.txt", "pop1_res.xl"},
      {"C:\\runs\\pop1.txt", "C:\\runs\\pop1_res.xl"},
      {"a.txt.b.txt", "a_res.xl"},
      {"pop.a.txt", "pop.a_res.xl"},
      {"data", "_res.xl"},
      {"dir.v2/data", "dir_res.xl"},  // the "extension" is ".v2/data"
      {"x.", "x_res.xl"},
      {std::string(3000, 'n') + ".txt", std::string(3000, 'n') + "_res.xl"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(std::string(result_file_name(my_string(c.input.c_str())).c_str()), c.result)
        << c.input;
}

// Bootstraps are held to 0 ... 50000 and the model to 2 ... 5, while a transition rate outside 0
// ... 1, or NaN, becomes 0.95.
TEST(RangeRules, Cases) {
  // Bootstraps, model and transition rate, before and after.
  struct answers {
    int bootstraps;
    int model;
    float transition_rate;
  };
  const struct {
    answers in, out;
  } cases[] = {
      {{200, 7, 0.5f}, {200, 5, 0.5f}},
      {{100000, 3, 2.0f}, {50000, 3, 0.95f}},
      {{50001, 2, 1.0f}, {50000, 2, 1.0f}},
      {{-5, 1, 0.0f}, {0, 2, 0.0f}},
      {{50000, 0, -0.1f}, {50000, 2, 0.95f}},
      {{0, 4, 1.5f}, {0, 4, 0.95f}},
      {{3, 5, std::nanf("")}, {3, 5, 0.95f}},
  };
  for (const auto& c : cases) {
    run_settings s;
    s.bootstraps = c.in.bootstraps;
    s.model = c.in.model;
    s.transition_rate = c.in.transition_rate;
    apply_range_rules(s);
    EXPECT_EQ(s.bootstraps, c.out.bootstraps);
    EXPECT_EQ(s.model, c.out.model);
    EXPECT_EQ(s.transition_rate, c.out.transition_rate);
  }
}

}  // namespace
