#ifndef ABCFIT_FRONTEND_CLI_H
#define ABCFIT_FRONTEND_CLI_H

// The abcfit program: the command line, the run over the sample or its
// groups, the console report and the files.

#include <iosfwd>
#include <vector>

#include "abcfit/abcfit.h"
#include "mismatch/mismatch.h"

namespace abcfit {

// The members' cells as abcfit reads them: a gap is missing data unless
// gaps are a state; with gaps a state, the gaps and missing cells at either
// end of a row are missing data unless terminal gaps are states too.
Matrix matrix_of(const mismatch::Alignment& a, const std::vector<std::size_t>& members,
                 const mismatch::AnalysisOptions& options);

// Arguments as main gets them.  Returns the exit status: 0 done, 1 unusable
// input (alignment, groups, table), 2 bad arguments, 4 a file could not be
// written.
int run_cli(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace abcfit

#endif
