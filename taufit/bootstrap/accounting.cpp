/*
 * Prints the closing lines of a bootstrap from the counts in its report, with a warning when
 * accepted_are_selection holds. The share is formatted once in a stream of its own, which keeps
 * the fixed one-decimal setting off out, and both lines reuse that text.
 */
#include "taufit/bootstrap/accounting.h"

#include <iomanip>
#include <sstream>
#include <string>

void write_accounting_lines(std::ostream& out, const bootstrap_report& b) {
  if (!b.ran || b.requested <= 0) return;
  const int dropped = b.refits_not_converged + b.simulations_failed;
  std::ostringstream share;
  share << std::fixed << std::setprecision(1) << 100.0 * dropped_share(b) << "%";
  out << "Bootstrap: " << b.accepted << " of " << b.requested << " replicates accepted; "
      << dropped << " of " << b.attempts << " attempts dropped (" << share.str() << ": "
      << b.refits_not_converged << " refits that did not converge, " << b.simulations_failed
      << " simulations that failed)\n";
  if (!accepted_are_selection(b)) return;
  out << "Warning: " << share.str()
      << " of the bootstrap's attempts were dropped: the accepted replicates are a selection of "
         "the data sets simulated under the fit, and the intervals and P-values are taken over "
         "that selection only";
  // Without the optimiser, refits are dropped when their search stops at its
  // step limit; with it they are kept.
  if (!b.refits_refined && b.refits_not_converged > 0)
    out << " (--refine keeps the refits that stop at the step limit)";
  // The newline waits until here because the --refine hint, when it applies, continues the
  // warning's line.
  out << "\n";
}
