#include "taufit/estimation/ann_missmatch.h"

// Placeholder until the Rogers and Harpending run is written.
void ann_missmatch::estimate_rh(std::istream&, std::ostream&) {}
