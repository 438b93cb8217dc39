// The registry and the model lists of --expansion; the sudden expansion of
// the registry against the single-precision formula the default fit uses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "taufit/model/registry.h"
#include "taufit/ratemodels/expected.h"

namespace {

using namespace demography_model;

// Keeps the order of the list, so comparing the result with a row's `want` checks the order of the
// models as well as which ones are there.
std::vector<std::string> names(const model_list& l) {
  std::vector<std::string> out;
  for (const demography* m : l.models) out.push_back(m->name());
  return out;
}

TEST(ModelRegistry, FindsEveryModelByName) {
  // Pins the size of the registry: a model added to it fails here until this count and the names
  // below are extended.
  ASSERT_EQ(all_models().size(), 4u);
  for (const char* name : {"constant", "demographic", "exponential", "spatial"}) {
    const demography* m = find_model(name);
    // An assertion that ends the test, since the next lines dereference m.
    ASSERT_NE(m, nullptr) << name;
    EXPECT_EQ(std::string(m->name()), name);
    EXPECT_NE(std::string(m->description()), "");
  }
  // The sudden expansion is registered as "demographic" and has no second name.
  EXPECT_EQ(find_model("sudden"), nullptr);
}

TEST(ModelRegistry, ParsesLists) {
  struct Row {
    const char* text;
    std::vector<std::string> want;
  };
  // Models stand in order of first mention and repeats are dropped: in "spatial,both", `both`
  // stands for demographic and spatial, spatial is already listed, so only demographic is
  // appended.
  const Row rows[] = {
      {"demographic", {"demographic"}},
      {"demographic,exponential,constant", {"demographic", "exponential", "constant"}},
      {"both", {"demographic", "spatial"}},
      {"all", {"constant", "demographic", "exponential", "spatial"}},
      {"spatial,both", {"spatial", "demographic"}},
      {"constant,constant", {"constant"}},
  };
  for (const Row& r : rows) {
    const model_list l = parse_model_list(r.text);
    EXPECT_EQ(l.error, "") << r.text;
    EXPECT_EQ(names(l), r.want) << r.text;
  }
  // One bad item empties the whole list, even after a valid name as in "demographic,"; empty items
  // and a different case are refused too.
  for (const char* bad : {"logistic", "demographic,", "", "constant,,spatial", "Demographic"}) {
    const model_list l = parse_model_list(bad);
    EXPECT_TRUE(l.models.empty()) << bad;
    EXPECT_NE(l.error.find("the models are constant, demographic, exponential, spatial, both, all"),
              std::string::npos)
        << l.error;
  }
  EXPECT_EQ(parse_model_list("logistic").error.rfind("unknown model 'logistic'", 0), 0u);
}

// The registry's sudden expansion (double, closed form) and the default
// fit's expansion_probability (single precision, Rogers and Harpending's sum)
// agree to single precision.
TEST(ModelRegistry, SuddenExpansionMatchesTheDefaultFitsFormula) {
  const demography& m = demographic_model();
  // Each row is tau, theta0, theta1; the last has theta0 = theta1, an expansion without a change
  // of size.
  for (const std::vector<double>& p :
       {std::vector<double>{3.0, 1.0, 20.0}, std::vector<double>{6.0, 0.5, 80.0},
        std::vector<double>{1.0, 2.0, 2.0}}) {
    const std::vector<double> h = m.hit_distribution(p, 40);
    expansion_params e;
    for (int j = 0; j < 40; ++j) {
      e.tau = static_cast<float>(p[0]);
      e.theta0 = static_cast<float>(p[1]);
      e.theta1 = static_cast<float>(p[2]);
      // The tolerance has an absolute floor of 2e-6 for the tiny tail classes and grows with the
      // probability: h[j] = 0.1 allows 4e-6.
      EXPECT_NEAR(expansion_probability(e, j), h[j], 2e-6 * (1.0 + h[j] * 10)) << j;
    }
  }
}

}  // namespace
