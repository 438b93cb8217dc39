#ifndef TESTS_SUPPORT_SPATIAL_PARAMS_H
#define TESTS_SUPPORT_SPATIAL_PARAMS_H

// The spatial model (taufit/model/spatial.cpp) with its four parameters by
// name, so that the tests' cases read as tau, theta0, theta1 and M.

#include <vector>

#include "taufit/model/registry.h"
#include "taufit/ratemodels/model_expected.h"

namespace spatialtest {

struct spatial_params {
  double tau = 0.0;
  double theta0 = 0.0;
  double theta1 = 0.0;
  double M = 0.0;
};

// The lower bound of tau, theta0 and theta1 in the model's parameter table.
constexpr double kFloor = 1e-7;

inline const demography_model::demography& spatial() { return demography_model::spatial_model(); }

inline std::vector<double> values(const spatial_params& p) {
  return {p.tau, p.theta0, p.theta1, p.M};
}

inline spatial_params params(const std::vector<double>& v) { return {v[0], v[1], v[2], v[3]}; }

inline std::vector<double> hits(const spatial_params& p, int n) {
  return spatial().hit_distribution(values(p), n);
}

inline int hit_count(const spatial_params& p, double tail, int limit) {
  return spatial().hit_count(values(p), tail, limit);
}

inline std::vector<double> expected(const spatial_params& p, const Ex_HNum& m, int k_count) {
  return model_expected(spatial(), values(p), m, k_count);
}

// model_ssd, with p moved into range as it moves its values.
inline double ssd(spatial_params& p, const Ex_HNum* m, const float* x, const float* y, int K) {
  std::vector<double> v = values(p);
  const double s = model_ssd(spatial(), v, m, x, y, K);
  p = params(v);
  return s;
}

}  // namespace spatialtest

#endif
