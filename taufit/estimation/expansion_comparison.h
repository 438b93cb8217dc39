#ifndef TAUFIT_ESTIMATION_EXPANSION_COMPARISON_H
#define TAUFIT_ESTIMATION_EXPANSION_COMPARISON_H

#include <ostream>

#include "taufit/estimation/ann_missmatch.h"

// --expansion both: the sudden (demographic) and the range (spatial)
// expansion fitted to the same data, each with its own bootstrap, compared
// by their SSDs (the same classes, so comparable) and fit-test P-values.

// What the comparison shows of one fit.
struct expansion_summary {
  bool done = false;       // the model fit ran
  bool spatial = false;
  // The estimates in the spatial model's table order: tau, theta0, theta1
  // (kFitTau, ...) and, spatial only, M (kFitM; 0 otherwise).
  float value[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float ssd = 0.0f;
  int ssd_classes = 0;
  bool tested = false;     // a bootstrap accepted replicates: p_value holds
  int replicates = 0;
  float p_value = 0.0f;
  const interval_block* interval95 = nullptr;  // the 95% block, when tested
  // What each bound of tau, theta0, theta1 and (spatial) M in it sits at
  // (limits.h).
  limit_kind lower_limit[4] = {};
  limit_kind upper_limit[4] = {};
  limit_kind fit_limit[4] = {};  // the estimates' limits
};

expansion_summary summary_of(const ann_missmatch& record);

// "demographic", "spatial" or "equal": the fit of the lower SSD ("" when a
// fit did not run).
const char* lower_ssd(const expansion_summary& demographic, const expansion_summary& spatial);

// The section at the end of the result file: a table of both fits, then
// which SSD is lower.
void write_expansion_comparison(std::ostream& out, const expansion_summary& demographic,
                                const expansion_summary& spatial);

#endif
