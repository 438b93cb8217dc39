#ifndef TAUFIT_FRONTEND_INPUT_FILE_H
#define TAUFIT_FRONTEND_INPUT_FILE_H

#include <string>

// The input file is read once, whole, into memory; every run reads that
// copy.  A FIFO (for instance a shell's process substitution) can be read
// only once and a file may change between two reads, so reopening it for
// the second run could block for ever or read something else.

// Largest input file taken: a mismatch input holds a few header lines and
// at most 99 count lines, so a larger file is no such input (and an
// endless device such as /dev/zero is not read on and on).
const long long kMaxInputBytes = 16LL << 20;

enum class input_status {
  ok,
  unopened,   // cannot be opened, or a directory: the name is asked again
  too_large,  // more than kMaxInputBytes
  read_error  // the file system failed while reading
};

// Reads the file into text.  The open never waits for a FIFO's writer: a
// FIFO without one reads as empty.  error is the errno of an open or read
// failure.
input_status read_input_file(const std::string& name, std::string& text, int& error);

#endif
