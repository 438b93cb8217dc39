// The spatial (range) expansion: until tau the sample's deme is one of
// infinitely many demes of theta1 linked by M = 2 N m migrants per
// generation; before tau a single population of theta0 (Ray et al. 2003,
// Excoffier 2004).  Its hit distribution is the two-phase closed form of
// hits.cpp; theta1 may be below theta0.
#include <limits>

#include "taufit/model/registry.h"

namespace demography_model {

namespace {

class range_expansion : public demography {
 public:
  const char* name() const override { return "spatial"; }
  const char* description() const override {
    return "spatial expansion: demes of theta1 linked by M = 2Nm migrants for s < tau, one "
           "population of theta0 before";
  }
  const std::vector<parameter>& parameters() const override {
    static const std::vector<parameter> ps = [] {
      std::vector<parameter> p = expansion_parameters();
      p.push_back({"M", "M", 0.0, std::numeric_limits<double>::infinity(), "2Nm", "M"});
      return p;
    }();
    return ps;
  }
  std::vector<double> start(const mismatch_moments& m) const override {
    std::vector<double> p = expansion_start(m);
    p.push_back(1.0);
    clamp(p);
    return p;
  }
  std::vector<double> hit_distribution(const std::vector<double>& p, int n) const override {
    return two_phase_hits(p[0], p[1], p[2], p[3], n);
  }
  // The run's fit under --expansion spatial: theta1, theta0, tau and M in
  // turn, first steps 5, 1, 1, 1, theta1's and M's convergence relative;
  // restarts along theta1 with M (a larger deme with more migrants keeps
  // the pair's early coalescence) and along tau with theta1.
  search_plan local_search() const override {
    search_plan plan;
    plan.order = {2, 1, 0, 3};
    plan.first_step = {1.0, 1.0, 5.0, 1.0};
    plan.relative = {false, false, true, true};
    plan.ridges = {{0.0, 0.0, 1.0, 1.0}, {1.0, 0.0, 1.0, 0.0}};
    return plan;
  }
  genealogy_plan genealogy(const std::vector<double>& p) const override {
    genealogy_plan g;
    g.shape = genealogy_plan::kind::islands;
    g.islands_until = p[0];
    g.theta_deme = p[2];
    g.M = p[3];
    g.history = {{p[0], p[1], 0.0}};
    return g;
  }
};

}  // namespace

const demography& spatial_model() {
  static const range_expansion model;
  return model;
}

}  // namespace demography_model
