#include "taufit/estimation/ann_missmatch.h"

// Placeholder until the bootstrap is written.
void ann_missmatch::make_bootstrap(float*, float*, float*, int, int, std::ostream&) {}
