#include "taufit/estimation/ann_missmatch.h"
#include "taufit/simulator/rates_log.h"

// Placeholders until the simulator is written.
void start_rates_log() {}
int ann_missmatch::simulate_replicate(float*, float*, const int&) { return 0; }
