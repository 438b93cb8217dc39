#ifndef ABCFIT_FRONTEND_CLI_H
#define ABCFIT_FRONTEND_CLI_H

// The abcfit program: the command line, the run over the sample or its
// groups, the console report and the files.

#include <iosfwd>

namespace abcfit {

// Arguments as main gets them.  Returns the exit status: 0 done, 1 unusable
// input (alignment, groups, table), 2 bad arguments, 4 a file could not be
// written.
int run_cli(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace abcfit

#endif
