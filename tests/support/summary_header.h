#ifndef TESTS_SUPPORT_SUMMARY_HEADER_H
#define TESTS_SUPPORT_SUMMARY_HEADER_H

#include <string>

namespace testsupport {

// The header line of taufit's summary file glob_res.xl, as the file has it.
inline const std::string kSummaryHeader =
    "Data file\tTau\tC.I. Tau\tTheta1\tC.I. Theta1\tTheta0\tC.I. Theta0\tP-value\tSignif. 5%"
    "\tTau (R-H)\tTheta1 (R-H)\tTheta0 (R-H)\n";

}  // namespace testsupport

#endif
