#ifndef TAUFIT_SIMULATOR_RATES_LOG_H
#define TAUFIT_SIMULATOR_RATES_LOG_H

#include "common/status.h"

// Opens (and empties) "gamma_distr.txt", the per-site rates log of the
// bootstrap, in the working directory.  taufit calls it once the input has
// been checked, before the run writes anything.
void start_rates_log();

// Closes the rates log.  When anything written to it was lost, the failure
// carries the "Could not write" message of common/write_check.h, for the
// caller to report (report_failed_write).
status finish_rates_log();

#endif
