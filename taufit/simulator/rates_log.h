#ifndef TAUFIT_SIMULATOR_RATES_LOG_H
#define TAUFIT_SIMULATOR_RATES_LOG_H

// Opens (and empties) "gamma_distr.txt", the per-site rates log of the
// bootstrap, in the working directory.  taufit calls it once the input has
// been checked, before the run writes anything.
void start_rates_log();

// Closes the rates log; when anything written to it was lost, reports it
// on the console (common/write_check.h) and returns false.
bool finish_rates_log();

#endif
