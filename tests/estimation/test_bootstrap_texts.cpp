// The console lines of a bootstrap's accounting, from counts made up for
// each case: the share printed is dropped / attempts to one decimal, and the
// warning starts above 10%, not at it.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "taufit/estimation/bootstrap_texts.h"

namespace {

struct Case {
  const char* what;
  int requested, accepted, not_converged, failed;
  bool refined;
  const char* expected;
};

bootstrap_report report_of(const Case& c) {
  bootstrap_report b;
  b.ran = true;
  b.requested = c.requested;
  b.accepted = c.accepted;
  b.refits_not_converged = c.not_converged;
  b.simulations_failed = c.failed;
  b.attempts = c.accepted + c.not_converged + c.failed;
  b.refits_refined = c.refined;
  return b;
}

const char* const kSelection =
    " of the bootstrap's attempts were dropped: the accepted replicates are a selection of the "
    "data sets simulated under the fit, and the intervals and P-values are taken over that "
    "selection only";

TEST(AccountingLines, ShareAndWarning) {
  const std::string none = "Bootstrap: 100 of 100 replicates accepted; 0 of 100 attempts "
                           "dropped (0.0%: 0 refits that did not converge, 0 simulations that "
                           "failed)\n";
  const std::string at_ten = "Bootstrap: 90 of 90 replicates accepted; 10 of 100 attempts "
                             "dropped (10.0%: 9 refits that did not converge, 1 simulations "
                             "that failed)\n";
  const std::string above = "Bootstrap: 89 of 89 replicates accepted; 11 of 100 attempts "
                            "dropped (11.0%: 11 refits that did not converge, 0 simulations "
                            "that failed)\nWarning: 11.0%" +
                            std::string(kSelection) +
                            " (--refine keeps the refits that stop at the step limit)\n";
  // Refits kept by the optimiser: no hint; simulations that failed only: no hint.
  const std::string refined = "Bootstrap: 20 of 20 replicates accepted; 3 of 23 attempts "
                              "dropped (13.0%: 3 refits that did not converge, 0 simulations "
                              "that failed)\nWarning: 13.0%" +
                              std::string(kSelection) + "\n";
  const std::string failed = "Bootstrap: 20 of 20 replicates accepted; 3 of 23 attempts "
                             "dropped (13.0%: 0 refits that did not converge, 3 simulations "
                             "that failed)\nWarning: 13.0%" +
                             std::string(kSelection) + "\n";
  // A bootstrap that gave up: fewer accepted than requested.
  const std::string gave_up = "Bootstrap: 2 of 50 replicates accepted; 1000 of 1002 attempts "
                              "dropped (99.8%: 1000 refits that did not converge, 0 simulations "
                              "that failed)\nWarning: 99.8%" +
                              std::string(kSelection) +
                              " (--refine keeps the refits that stop at the step limit)\n";
  const Case cases[] = {
      {"none dropped", 100, 100, 0, 0, false, none.c_str()},
      {"exactly 10%", 90, 90, 9, 1, false, at_ten.c_str()},
      {"above 10%", 89, 89, 11, 0, false, above.c_str()},
      {"refined", 20, 20, 3, 0, true, refined.c_str()},
      {"simulations failed", 20, 20, 0, 3, false, failed.c_str()},
      {"gave up", 50, 2, 1000, 0, false, gave_up.c_str()},
      {"no replicate requested", 0, 0, 0, 0, false, ""},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    write_accounting_lines(out, report_of(c));
    EXPECT_EQ(out.str(), c.expected) << c.what;
  }
}

TEST(AccountingLines, NothingWithoutABootstrap) {
  std::ostringstream out;
  write_accounting_lines(out, bootstrap_report());
  EXPECT_EQ(out.str(), "");
}

}  // namespace
