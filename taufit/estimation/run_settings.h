#ifndef TAUFIT_ESTIMATION_RUN_SETTINGS_H
#define TAUFIT_ESTIMATION_RUN_SETTINGS_H

#include <string>

// What the command line, the dialogue and the front end decide for one
// taufit run, gathered once before the run and then only read: the record
// takes a copy (ann_missmatch::settings()).  Nothing the run computes is
// here; a run that needs other settings (the spatial fit of --expansion
// both) gets a copy with the change.
struct run_settings {
  // The positional answers (arguments or dialogue), in the range rules'
  // bounds once the front end has applied them.
  int bootstraps = 0;  // replicates asked for
  int model = 0;       // rate model 2 .. 5 (common/rate_models.h); 0: none chosen yet
  float transition_rate = 0.95f;

  std::string table_dir;   // prefix of the H-table names ("": the working directory)
  std::string input_name;  // the input file, as named in the summary and result lines
};

#endif
