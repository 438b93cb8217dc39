#include "taufit/frontend/frontend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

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

#include "taufit/frontend/options.h"

namespace {

// Which options make the run say its limits in words (and the four-rate
// bootstrap simulate its fitted classes): the ones that act on the run,
// --expansion with a list of models among them; not those that only
// repeat, log or show it.
TEST(LimitsSaid, Cases) {
  const struct {
    std::vector<std::string> args;
    bool want;
  } cases[] = {
      {{}, false},
      {{"--seed", "3"}, false},
      {{"--threads", "2"}, false},
      {{"--quiet"}, false},
      {{"--json", "a.json"}, false},
      {{"--report"}, true},
      {{"--refine"}, true},
      {{"--expansion", "spatial"}, true},
      {{"--expansion", "both"}, true},
      {{"--expansion", "all"}, true},
      {{"--expansion", "constant,exponential"}, true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words{"taufit"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    const parsed_command_line p = parse_command_line(static_cast<int>(argv.size()), argv.data());
    ASSERT_TRUE(p.error.empty()) << p.error;
    EXPECT_EQ(limits_said(p.options), c.want) << (c.args.empty() ? "" : c.args[0]);
  }
}

}  // namespace

#include <sstream>

#include "taufit/model/registry.h"

namespace {

// The help of --expansion offers every model of the registry, in its order,
// and the words around them are the option's.
TEST(ExpansionHelp, ListsTheRegistrysModels) {
  std::string names;
  for (const demography_model::demography* m : demography_model::all_models())
    names += (names.empty() ? "" : ", ") + std::string(m->name());
  EXPECT_EQ(names, "constant, demographic, exponential, spatial");
  std::ostringstream help;
  print_help(help);
  std::string text = help.str();
  // The table wraps its help column: read it as one line of words.
  std::string words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words += (words.empty() ? "" : " ") + w;
  EXPECT_NE(words.find("both: both, compared at the end; or a list of models among " + names +
                       " (all: every one), each fitted, bootstrapped and tested against constant"
                       " size at the end"),
            std::string::npos)
      << text;
}

}  // namespace
