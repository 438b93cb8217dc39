#ifndef TAUFIT_ESTIMATION_SEARCH_H
#define TAUFIT_ESTIMATION_SEARCH_H

#include <functional>
#include <ostream>
#include <vector>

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

// One parameter of a coordinate search.  value is moved up by step, else
// down; a move is kept only for a strictly lower objective.
template <class T>
struct search_axis {
  T* value = nullptr;
  T step = T(0);
  // The convergence measure uses step / (value + 1) (else step itself).
  bool relative = false;
  // With a floor, a move down stops at it, and a move that cannot leave the
  // value is not evaluated.
  bool floored = false;
  T floor = T(0);
  // Range rules after a trial value is set (they may move other
  // parameters, which the search does not restore); may be empty.
  std::function<void()> after_up;
  std::function<void()> after_down;
};

// Outcome of coordinate_descent: iterations done and the final measure.
template <class T>
struct descent_end {
  int steps = 0;
  T measure = T(1);
  // False when every evaluation gave the first one's value: the search
  // never saw the objective change, so where it stopped is no minimum.
  bool objective_changed = false;
};

// The project's coordinate search: each iteration evaluates the current
// point, then tries each axis in turn, up by its step and else down from
// where the axis stood when the iteration started, keeping only a strictly
// lower objective; an axis that did not
// move has its step halved (stalled(axis index) is called), and an axis
// whose step fell below the tolerance stops (step 0).  It stops when the
// largest step (relative ones divided by value + 1) is at most the
// tolerance, or after max_steps iterations.
template <class T, class Objective, class Stalled>
descent_end<T> coordinate_descent(std::vector<search_axis<T>>& axes, Objective objective,
                                  int max_steps, T tolerance, Stalled stalled) {
  const T shrink = T(0.5);
  descent_end<T> end;
  int i = 0;
  std::vector<T> starts(axes.size());
  bool first_seen = false;
  decltype(objective()) first_value{};
  auto evaluate = [&]() {
    const auto v = objective();
    if (!first_seen) {
      first_seen = true;
      first_value = v;
    } else if (!(v == first_value)) {
      end.objective_changed = true;
    }
    return v;
  };
  while (i < max_steps && end.measure > tolerance) {
    auto best = evaluate();
    // Every axis goes back to (and moves down from) its value at the start
    // of the iteration, even when an earlier axis's range rule moved it
    // since; its move up starts from where it is.
    for (size_t a = 0; a < axes.size(); ++a) starts[a] = *axes[a].value;
    for (size_t a = 0; a < axes.size(); ++a) {
      search_axis<T>& x = axes[a];
      if (x.step < tolerance) {
        x.step = T(0);
        continue;
      }
      const T start = starts[a];
      *x.value = *x.value + x.step;
      if (x.after_up) x.after_up();
      const auto up = evaluate();
      if (up < best) {
        best = up;
      } else {
        *x.value = start - x.step;
        if (x.floored && *x.value < x.floor) *x.value = x.floor;
        if (x.after_down) x.after_down();
        if (x.floored && *x.value == start) {
          // Nothing to evaluate: the value cannot go lower.
        } else {
          const auto down = evaluate();
          if (down < best)
            best = down;
          else
            *x.value = start;
        }
      }
      if (*x.value == start) {
        x.step *= shrink;
        stalled(a);
      }
    }
    for (size_t a = 0; a < axes.size(); ++a) {
      const T m = axes[a].relative ? axes[a].step / (*axes[a].value + T(1)) : axes[a].step;
      if (a == 0 || m > end.measure) end.measure = m;
    }
    ++i;
  }
  end.steps = i;
  return end;
}

// Coordinate search over theta1, theta0 and tau (first steps above), with
// the sudden expansion's range rule theta0 <= theta1: theta1 moved below
// theta0 takes theta0 with it, theta0 moved above theta1 takes theta1.
template <class Objective>
search_report coordinate_search(expansion_params& r, Objective objective, int max_steps,
                                float tolerance) {
  std::vector<search_axis<float>> axes(3);
  axes[0].value = &r.theta1;
  axes[0].step = kFirstStepTheta1;
  axes[0].relative = true;
  axes[0].after_down = [&r] {
    if (r.theta1 < r.theta0) r.theta0 = r.theta1;
  };
  axes[1].value = &r.theta0;
  axes[1].step = kFirstStepTheta0;
  axes[1].after_up = [&r] {
    if (r.theta0 > r.theta1) r.theta1 = r.theta0;
  };
  axes[2].value = &r.tau;
  axes[2].step = kFirstStepTau;
  const descent_end<float> end = coordinate_descent(
      axes, objective, max_steps, tolerance, [](size_t) { console() << "/" << std::flush; });
  const float measure = end.measure;
  const int i = end.steps;

  // i counts the iterations done, so a step limit of 0 reports 0 steps.
  const bool flat = i > 0 && !end.objective_changed;
  if (measure > tolerance)
    console() << " no convergence after " << i << " steps\n" << std::flush;
  else if (flat)
    console() << " no convergence: the SSD never changed in " << i << " steps\n" << std::flush;
  else
    console() << "ok! " << i << " steps done." << "\n" << std::flush;
  search_report report;
  report.ran = true;
  report.flat = flat;
  report.converged = measure <= tolerance && !flat;
  report.steps = i;
  report.step_limit = max_steps;
  report.ssd = objective();
  return report;
}

#endif
