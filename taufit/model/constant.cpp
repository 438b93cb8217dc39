// Constant size: theta(s) = theta0.  The pair's coalescence time is
// exponential with mean theta0, so P(j) = theta0^j / (1 + theta0)^(j + 1)
// (Watterson 1975).
#include "taufit/model/registry.h"

namespace demography_model {

namespace {

class constant_size : public demography {
 public:
  const char* name() const override { return "constant"; }
  const char* description() const override {
    return "constant size: theta(s) = theta0 (no expansion)";
  }
  const std::vector<parameter>& parameters() const override {
    static const std::vector<parameter> ps = {expansion_parameters()[1]};
    return ps;
  }
  // Under constant size the mean number of differences is theta0.
  std::vector<double> start(const mismatch_moments& m) const override {
    std::vector<double> p{m.mean > 1e-3 ? m.mean : 1e-3};
    clamp(p);
    return p;
  }
  std::vector<double> hit_distribution(const std::vector<double>& p, int n) const override {
    return geometric_hits(p[0], n);
  }
  genealogy_plan genealogy(const std::vector<double>& p) const override {
    genealogy_plan g;
    g.history = {{0.0, p[0], 0.0}};
    return g;
  }
};

}  // namespace

const demography& constant_model() {
  static const constant_size model;
  return model;
}

}  // namespace demography_model
