#ifndef TAUFIT_ESTIMATION_RESULTS_H
#define TAUFIT_ESTIMATION_RESULTS_H

#include "taufit/estimation/ann_missmatch.h"

// Seed value for ran3 taken from the wall clock in milliseconds: negative
// (so ran3 reseeds) and never beyond the generator's valid seed range.
long clock_seed();

// The block of settings and current values (m1 .. Theta) of the result
// file's "Initial parameter values" and "After estimation" sections; the
// Theta line ends with theta_end.
void write_parameter_block(const ann_missmatch& r, float mu, std::ostream& out,
                           const char* theta_end);

// First part of a summary line for a run whose bootstrap did not write one:
// the file name, then (when the main fit ran) the three main estimates,
// with the interval, P-value and sign fields left empty so the line keeps
// the header's columns.  Sets summary_head_written.
void write_summary_head(ann_missmatch& record, bool have_estimates, float tau,
                        float theta1, float theta0);

// Rest of the summary line: the Rogers and Harpending estimates and the line
// end.  Writes the missing first part (file name, empty fields) first when
// nothing wrote it, and clears summary_head_written.
void write_summary_tail(ann_missmatch& record);

#endif
