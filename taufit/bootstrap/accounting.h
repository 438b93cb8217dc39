#ifndef TAUFIT_BOOTSTRAP_ACCOUNTING_H
#define TAUFIT_BOOTSTRAP_ACCOUNTING_H

#include <ostream>

#include "taufit/bootstrap/bootstrap_report.h"

// The closing console lines of a bootstrap: the replicates accepted of those
// requested and the share of attempts dropped, e.g.
//   Bootstrap: 20 of 20 replicates accepted; 19 of 39 attempts dropped
//   (48.7%: 19 refits that did not converge, 0 simulations that failed)
// (one line), then, above kSelectionShare dropped, a warning that the
// accepted replicates are a selection.  Nothing when no replicate was
// requested.
void write_accounting_lines(std::ostream& out, const bootstrap_report& b);

#endif
