// The record's members whose work lives in the rate models and the simulator:
// each passes the record's own fields (as the plain structs it derives
// from, or as settings) and writes back what the work changed.  The
// bootstrap's steps and calls: record_bootstrap.cpp.

#include "common/console.h"
#include "common/rate_models.h"
#include "common/status.h"
#include "taufit/estimation/ann_missmatch.h"
#include "taufit/ratemodels/expected.h"
#include "taufit/simulator/simulate_replicate.h"

// --- expected mismatch distribution ---

float ann_missmatch::expansion_probability(int i) { return ::expansion_probability(*this, i); }

// The rate models and the simulator leave their messages as notes
// (common/status.h): each forwarder prints them where the work ran.

void ann_missmatch::fill_watterson_vector(float threshold, int& last) {
  ::fill_watterson_vector(*this, *this, threshold, last);
  print_notes(console());
}

float ann_missmatch::expected_mismatch(float* x, float* y, int K) {
  const float ssd = ::expected_mismatch(*this, *this, mismatch_table, x, y, K);
  print_notes(console());
  return ssd;
}

float ann_missmatch::expected_mismatch_rh(float* x, float* y, int K) {
  const float ssd = ::expected_mismatch_rh(*this, x, y, K);
  print_notes(console());
  return ssd;
}

float ann_missmatch::expected_frequency(int k) {
  return ::expected_frequency(*this, mismatch_table, k);
}

// --- one simulated data set ---

replicate_settings ann_missmatch::replicate_model() const {
  replicate_settings s;
  s.tau = tau;
  s.theta0 = theta0;
  s.theta1 = theta1;
  s.pop_size = pop_size;
  s.sample_size = sample_size;
  s.m1 = m1;
  s.m2 = m2;
  s.rate_ratio = rate_ratio;
  s.gamma_alpha = rate_models::has_gamma_shape(settings_.model) ? gamma_alpha : -1.0f;
  s.transition_rate = settings_.transition_rate;
  if (settings_.fitted_rate_classes && rate_models::has_two_ratios(settings_.model) && m3 > 0 &&
      rate_ratio2 > 0.0f) {
    // The classes of the four-rate matrix: m1 at r1, m2 at 1, m3 at 1/r2.
    s.rate_ratio = rate_ratio1;
    s.m3 = m3;
    s.third_rate = 1.0f / rate_ratio2;
  }
  return s;
}

int ann_missmatch::simulate_replicate(float* x, float* freq, const int& classes) {
  const int ok = ::simulate_replicate(replicate_model(), x, freq, classes, segregating_sites);
  print_notes(console());
  return ok;
}
