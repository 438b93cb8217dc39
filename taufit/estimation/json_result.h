#ifndef TAUFIT_ESTIMATION_JSON_RESULT_H
#define TAUFIT_ESTIMATION_JSON_RESULT_H

#include <string>
#include <vector>

#include "taufit/estimation/ann_missmatch.h"
#include "taufit/estimation/model_comparison.h"
#include "taufit/estimation/rate_years.h"
#include "taufit/estimation/real_units.h"

// The JSON document of one taufit run (--json FILE).  Its fields are
// described, with their units, in schema/taufit-result.schema.json; the
// document carries "format": "taufit-result" and "format_version", which
// changes only when a field changes meaning or goes away (fields may be
// added within a version).
//
// Single-precision values are written as the shortest decimal that reads
// back to the same float, so the document holds the run's numbers in full
// while the result file holds them to six significant digits.  A value that
// is not finite is written as null; bytes of a name that are not UTF-8 are
// written as U+FFFD.

// What the front end knows of the run besides the record.
struct json_run_info {
  std::string program_version;
  std::vector<std::string> arguments;     // positional arguments (none: the dialogue)
  std::string result_file;                // <base>_res.xl
  int bootstraps_requested = 0;           // after the range rules
  real_units units;                       // --mu, --generation-time (inactive: none)
  rate_years rates;                       // --mu-per-year, --mu-interval (inactive: none)
  int threads_requested = -1;             // --threads N as given (-1: not given)
  // --expansion both: the record of the spatial fit of the same data,
  // compared with the run's in "expansion_comparison" (null: none).
  const ann_missmatch* spatial_alongside = nullptr;
  // --expansion with a list of models: what they gave, in
  // "expansion_comparison" (null: none).
  const model_comparison* models_compared = nullptr;
};

// The document of a finished run ("completed": true), two-space indented,
// ending with a line end.
std::string result_json(const ann_missmatch& record, const json_run_info& info);

// The document written when the run starts ("completed": false, the
// program and command line only).  It stays in place when the run ends
// early (a faulty input file), so that a stale document of an earlier run
// is never taken for this one.
std::string started_json(const json_run_info& info);

// The shortest decimal text (%g, 1 to 9 significant digits) that reads back
// as exactly v; "" when v is not finite.
std::string shortest_float_text(float v);

#endif
