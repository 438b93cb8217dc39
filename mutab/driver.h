#ifndef MUTAB_DRIVER_H
#define MUTAB_DRIVER_H

// The whole console dialogue of mutab on standard input and output, using
// the global engine My_H.  Returns the exit status: 0 after the closing
// text, 1 when the rate file is refused or the input ends (or is not a
// number) before the dialogue is complete.  Reaching the matrix capacity
// ends the process with status 0 from inside the engine.
int run_mutab();

// Text shown when a prompt cannot get its answer.
extern const char* const kInputEndedMessage;

#endif
