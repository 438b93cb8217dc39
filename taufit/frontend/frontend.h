#ifndef TAUFIT_FRONTEND_FRONTEND_H
#define TAUFIT_FRONTEND_FRONTEND_H

#include <string>

#include "taufit/estimation/run_settings.h"
#include "taufit/frontend/options.h"
#include "taufit/text/my_string.h"

constexpr int kMaxBootstraps = 50000;

// Brings the settings into range: model 2 .. 5, bootstraps 0 .. 50000, and a
// transition rate outside 0 .. 1 (or not a number) becomes 0.95.
void apply_range_rules(run_settings& s);

// Result file of an input file: the name cut at the first occurrence of its
// extension (from the last '.'), followed by "_res.xl".  A name without '.'
// gives "_res.xl".
my_string result_file_name(const my_string& input_name);

// The whole taufit program: the leading options (--help and --version answer
// and end; a faulty option prints the help on std::cerr and gives status 2),
// then run_taufit runs the positional form.
int taufit_main(int argc, char** argv);

// The positional forms with the options read: argv[1 .. argc - 1] are the
// positional arguments.  The arguments or dialogue (std::cin / std::cout),
// the two runs, the run report when an option asks for it (run_report_wanted)
// and the teardown.  The input is read and checked before anything is
// written.  Returns the exit status: 0; 2 when the file of --dump-replicates
// cannot be opened (then nothing else is written); kWriteFailureStatus
// (common/write_check.h) when a file of the run could not be written.
int run_taufit(const run_options& options, int argc, char** argv);

#endif
