// The sudden expansion: theta(s) = theta1 for s < tau, theta0 after (Rogers
// and Harpending 1992), an expansion (theta1 >= theta0).  Its hit
// distribution is the two-phase closed form of hits.cpp without migration.
#include "taufit/model/registry.h"

namespace demography_model {

namespace {

class sudden_expansion : public expansion_model {
 public:
  const char* name() const override { return "demographic"; }
  const char* description() const override {
    return "sudden expansion: theta(s) = theta1 for s < tau, theta0 before";
  }
  std::vector<double> hit_distribution(const std::vector<double>& p, int n) const override {
    return two_phase_hits(p[0], p[1], p[2], 0.0, n);
  }
  genealogy_plan genealogy(const std::vector<double>& p) const override {
    genealogy_plan g;
    g.history = {{0.0, p[2], 0.0}, {p[0], p[1], 0.0}};
    return g;
  }
};

}  // namespace

const demography& demographic_model() {
  static const sudden_expansion model;
  return model;
}

}  // namespace demography_model
