#ifndef MUTAB_DRIVER_H
#define MUTAB_DRIVER_H

#include "common/rate_models.h"
#include "mutab/mutabn.h"
#include "numeric/gamma_weights.h"

// The whole console dialogue of mutab on standard input and output, using
// the global engine My_H on all cores.  Returns the exit status: 0 after
// the closing text; 1 when the run cannot give its tables: a rate file is
// refused, a length beyond the largest table is entered (refused at once,
// before anything is computed), a file cannot be written, or the input ends
// (or is not a number, or is too large a number) before the dialogue is
// complete.
int run_mutab();

// Bounds of a dialogue run.  Smaller ones keep a driven run short.
struct DialogueLimits {
  int largest_table = mutabn::kMaxSites;  // lengths above it are refused
  int gamma_sample = kGammaSampleMutab;   // deviates drawn by the gamma task
};

// The same dialogue on a given engine (fresh, its threads set by the
// caller).
int run_mutab(mutabn& engine, const DialogueLimits& limits);

// Text shown when a prompt cannot get its answer.
extern const char* const kInputEndedMessage;
// Text shown when the answer is a number beyond the range of its type.
extern const char* const kNumberTooLargeMessage;

// The kind of table a task makes (1 homogeneous rates, 2 gamma rates,
// 3 the rates of a file), for its file name.
inline rate_models::table_kind table_kind_of_task(int task) {
  return task == 1   ? rate_models::table_kind::homogeneous
         : task == 2 ? rate_models::table_kind::gamma
                     : rate_models::table_kind::arbitrary;
}

#endif
