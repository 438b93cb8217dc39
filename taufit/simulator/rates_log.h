#ifndef TAUFIT_SIMULATOR_RATES_LOG_H
#define TAUFIT_SIMULATOR_RATES_LOG_H

// Opens (and empties) "gamma_distr.txt", the per-site rates log of the
// bootstrap, in the working directory.  taufit calls it first thing.
void start_rates_log();

#endif
