#ifndef COMMON_STATUS_H
#define COMMON_STATUS_H

#include <sstream>
#include <string>
#include <utility>

// How the lower libraries (numeric, the rate models, the simulator, the
// bootstrap, structure) and taufit's input readers tell their caller what
// went wrong.  They never print and never end the program:
//  - a step that cannot be done returns a status: ok, or its kind and the
//    message the program prints (as it is: whole lines ending in '\n' where
//    the program prints lines, a phrase the caller puts in its own words
//    where it does);
//  - a step that goes on after something worth saying (a matrix too small
//    for one evaluation, a simulation that ran out of memory) leaves a note;
//    the caller prints the notes where the step ran, with print_notes, so
//    the console reads as if the step had printed them itself;
//  - only exhausted memory in the standard library throws (std::bad_alloc).
// Ending the program is for the front ends (common/run_exit.h); taufit's
// record (taufit/estimation) still ends it where it cannot allocate.

// What kind of failure a status reports (ok: none).  The message says the
// rest; callers decide by the kind what to do (the exit status, whether to
// go on), never by the message's words.
enum class status_kind {
  ok,
  missing_file,   // an input file that is not there
  bad_input,      // an input that is there but cannot be used
  write_failed,   // an output that could not be written
  out_of_memory,  // storage the step needs could not be had
};

struct status {
  bool ok = true;  // kind == status_kind::ok
  status_kind kind = status_kind::ok;
  std::string message;  // empty when ok

  static status success() { return status(); }
  static status failure(status_kind kind, std::string message) {
    status s;
    s.ok = false;
    s.kind = kind;
    s.message = std::move(message);
    return s;
  }
};

namespace status_detail {
inline std::ostringstream& pending_notes() {
  static thread_local std::ostringstream notes;
  return notes;
}
inline bool& notes_waiting() {
  static thread_local bool waiting = false;
  return waiting;
}
}  // namespace status_detail

// The calling thread's notes, to write a message into (whole lines).
inline std::ostream& note() {
  status_detail::notes_waiting() = true;
  return status_detail::pending_notes();
}

// Takes the calling thread's notes (empty when there are none).
inline std::string take_notes() {
  if (!status_detail::notes_waiting()) return std::string();
  std::ostringstream& notes = status_detail::pending_notes();
  std::string text = notes.str();
  notes.str(std::string());
  status_detail::notes_waiting() = false;
  return text;
}

// Writes the calling thread's notes to `to` and forgets them.
inline void print_notes(std::ostream& to) {
  if (!status_detail::notes_waiting()) return;
  to << take_notes();
}

#endif
