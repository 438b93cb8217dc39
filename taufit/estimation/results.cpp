#include "taufit/estimation/ann_missmatch.h"

// Placeholder until the fit is written.
void ann_missmatch::fit_and_report(float*, float*, float*, int, std::ostream&) {}
