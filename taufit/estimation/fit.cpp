#include <iostream>

#include "taufit/estimation/ann_missmatch.h"

namespace {

using Objective = float (ann_missmatch::*)(float*, float*, int);

// Coordinate search over theta1, theta0 and tau.  Each parameter moves up,
// else down from where the iteration started, and only a strictly lower SSD
// is accepted; a parameter that did not move has its step halved.
int coordinate_search(ann_missmatch& r, Objective objective, float* x, float* y,
                      int K, int max_steps, float tolerance) {
  float step_theta1 = ann_missmatch::kFirstStepTheta1;
  float step_theta0 = ann_missmatch::kFirstStepTheta0;
  float step_tau = ann_missmatch::kFirstStepTau;
  const float shrink = 0.5f;
  float measure = 1.0f;
  int i = 0;

  while (i < max_steps && measure > tolerance) {
    float best = (r.*objective)(x, y, K);
    const float theta0_start = r.theta0;
    const float theta1_start = r.theta1;
    const float tau_start = r.tau;

    if (step_theta1 < tolerance) {
      step_theta1 = 0.0f;
    } else {
      r.theta1 = r.theta1 + step_theta1;
      const float up = (r.*objective)(x, y, K);
      if (up < best) {
        best = up;
      } else {
        r.theta1 = theta1_start - step_theta1;
        if (r.theta1 < r.theta0) r.theta0 = r.theta1;
        const float down = (r.*objective)(x, y, K);
        if (down < best)
          best = down;
        else
          r.theta1 = theta1_start;
      }
      if (r.theta1 == theta1_start) {
        step_theta1 *= shrink;
        std::cout << "/" << std::flush;
      }
    }

    if (step_theta0 < tolerance) {
      step_theta0 = 0.0f;
    } else {
      r.theta0 = r.theta0 + step_theta0;
      if (r.theta0 > r.theta1) r.theta1 = r.theta0;
      const float up = (r.*objective)(x, y, K);
      if (up < best) {
        best = up;
      } else {
        r.theta0 = theta0_start - step_theta0;
        const float down = (r.*objective)(x, y, K);
        if (down < best)
          best = down;
        else
          r.theta0 = theta0_start;
      }
      if (r.theta0 == theta0_start) {
        step_theta0 *= shrink;
        std::cout << "/" << std::flush;
      }
    }

    if (step_tau < tolerance) {
      step_tau = 0.0f;
    } else {
      r.tau = r.tau + step_tau;
      const float up = (r.*objective)(x, y, K);
      if (up < best) {
        best = up;
      } else {
        r.tau = tau_start - step_tau;
        const float down = (r.*objective)(x, y, K);
        if (down < best)
          best = down;
        else
          r.tau = tau_start;
      }
      if (r.tau == tau_start) {
        step_tau *= shrink;
        std::cout << "/" << std::flush;
      }
    }

    measure = step_theta1 / (r.theta1 + 1.0f);
    if (step_theta0 > measure) measure = step_theta0;
    if (step_tau > measure) measure = step_tau;
    ++i;
  }

  // i counts the iterations done, so a step limit of 0 reports 0 steps.
  if (measure > tolerance)
    std::cout << " no convergence after " << i << " steps\n" << std::flush;
  else
    std::cout << "ok! " << i << " steps done." << "\n" << std::flush;
  r.ssd = (r.*objective)(x, y, K);
  r.last_search.ran = true;
  r.last_search.converged = measure <= tolerance;
  r.last_search.steps = i;
  r.last_search.step_limit = max_steps;
  r.last_search.ssd = r.ssd;
  return measure <= tolerance ? 1 : 0;
}

}  // namespace

int ann_missmatch::fit_least_squares(float* x, float* y, int K, int max_steps,
                                     float tolerance) {
  std::cout << "Solving least squares ...\nStep:" << std::flush;
  return coordinate_search(*this, &ann_missmatch::expected_mismatch, x, y, K,
                           max_steps, tolerance);
}

int ann_missmatch::fit_least_squares_rh(float* x, float* y, int K, int max_steps,
                                        float tolerance) {
  std::cout << "Solving least squares (Rogers and Harpending model...\nStep:"
            << std::flush;
  return coordinate_search(*this, &ann_missmatch::expected_mismatch_rh, x, y, K,
                           max_steps, tolerance);
}
