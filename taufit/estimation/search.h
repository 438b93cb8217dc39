#ifndef TAUFIT_ESTIMATION_SEARCH_H
#define TAUFIT_ESTIMATION_SEARCH_H

#include <ostream>

#include "common/console.h"
#include "taufit/estimation/run_report.h"
#include "taufit/ratemodels/expected.h"

// The least-squares search on plain parameters, shared by the estimation
// record and the bootstrap's worker threads.  objective() returns the SSD at
// the current values of r (and may move them into the model's range).  The
// progress marks go to console().

// First step of each parameter; a parameter moves up by at most this much
// per iteration.
constexpr float kFirstStepTheta1 = 5.0f;
constexpr float kFirstStepTheta0 = 1.0f;
constexpr float kFirstStepTau = 1.0f;

// Coordinate search over theta1, theta0 and tau.  Each parameter moves up,
// else down from where the iteration started, and only a strictly lower SSD
// is accepted; a parameter that did not move has its step halved.
template <class Objective>
search_report coordinate_search(expansion_params& r, Objective objective, int max_steps,
                                float tolerance) {
  float step_theta1 = kFirstStepTheta1;
  float step_theta0 = kFirstStepTheta0;
  float step_tau = kFirstStepTau;
  const float shrink = 0.5f;
  float measure = 1.0f;
  int i = 0;

  while (i < max_steps && measure > tolerance) {
    float best = objective();
    const float theta0_start = r.theta0;
    const float theta1_start = r.theta1;
    const float tau_start = r.tau;

    if (step_theta1 < tolerance) {
      step_theta1 = 0.0f;
    } else {
      r.theta1 = r.theta1 + step_theta1;
      const float up = objective();
      if (up < best) {
        best = up;
      } else {
        r.theta1 = theta1_start - step_theta1;
        if (r.theta1 < r.theta0) r.theta0 = r.theta1;
        const float down = objective();
        if (down < best)
          best = down;
        else
          r.theta1 = theta1_start;
      }
      if (r.theta1 == theta1_start) {
        step_theta1 *= shrink;
        console() << "/" << std::flush;
      }
    }

    if (step_theta0 < tolerance) {
      step_theta0 = 0.0f;
    } else {
      r.theta0 = r.theta0 + step_theta0;
      if (r.theta0 > r.theta1) r.theta1 = r.theta0;
      const float up = objective();
      if (up < best) {
        best = up;
      } else {
        r.theta0 = theta0_start - step_theta0;
        const float down = objective();
        if (down < best)
          best = down;
        else
          r.theta0 = theta0_start;
      }
      if (r.theta0 == theta0_start) {
        step_theta0 *= shrink;
        console() << "/" << std::flush;
      }
    }

    if (step_tau < tolerance) {
      step_tau = 0.0f;
    } else {
      r.tau = r.tau + step_tau;
      const float up = objective();
      if (up < best) {
        best = up;
      } else {
        r.tau = tau_start - step_tau;
        const float down = objective();
        if (down < best)
          best = down;
        else
          r.tau = tau_start;
      }
      if (r.tau == tau_start) {
        step_tau *= shrink;
        console() << "/" << std::flush;
      }
    }

    measure = step_theta1 / (r.theta1 + 1.0f);
    if (step_theta0 > measure) measure = step_theta0;
    if (step_tau > measure) measure = step_tau;
    ++i;
  }

  // i counts the iterations done, so a step limit of 0 reports 0 steps.
  if (measure > tolerance)
    console() << " no convergence after " << i << " steps\n" << std::flush;
  else
    console() << "ok! " << i << " steps done." << "\n" << std::flush;
  search_report report;
  report.ran = true;
  report.converged = measure <= tolerance;
  report.steps = i;
  report.step_limit = max_steps;
  report.ssd = objective();
  return report;
}

#endif
