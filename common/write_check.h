#ifndef COMMON_WRITE_CHECK_H
#define COMMON_WRITE_CHECK_H

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "common/status.h"

// Files that could not be written.  Every file a program writes is checked
// when it is closed; a failure (read-only directory, a name that is a
// directory, a full disk) is reported on the console as
//   Could not write <file> (<reason>)
// and remembered, so that the program does not end with the status of a
// success: batch tools rely on the status.
//
// Usage:
//   std::ofstream out(name);  ...  close_and_check(out, name);
//   report_write_failure(name, errno);       // for other kinds of output
//   return exit_status_after_writes(status); // at the end of main

// Exit status of a run whose results could not all be written.
constexpr int kWriteFailureStatus = 1;

inline bool& write_failure_seen() {
  static bool seen = false;
  return seen;
}

// The report of a file that could not be written; error is an errno value,
// 0 when unknown.
inline std::string write_failure_message(const std::string& name, int error) {
  std::string text = "\nCould not write " + name;
  if (error != 0) text += std::string(" (") + std::strerror(error) + ")";
  return text + "\n";
}

// Reports name on the console; error is an errno value, 0 when unknown.
inline void report_write_failure(const std::string& name, int error) {
  std::cout << write_failure_message(name, error) << std::flush;
  write_failure_seen() = true;
}

// Reports a failed write that a library returned (its message is a
// write_failure_message); nothing for a success.  False on a failure.
inline bool report_failed_write(const status& s) {
  if (s.ok) return true;
  std::cout << s.message << std::flush;
  write_failure_seen() = true;
  return false;
}

// Reports a file that could not even be opened for writing (call right
// after the failed open, while errno still tells why).
inline bool check_opened(const std::ofstream& out, const std::string& name) {
  if (out.is_open()) return true;
  report_write_failure(name, errno);
  return false;
}

// Closes out (writing what it still holds) and reports it when anything
// written to it was lost.  True when the whole file is on disk.  A stream
// that was never opened has been reported by check_opened already.
inline bool close_and_check(std::ofstream& out, const std::string& name) {
  if (!out.is_open()) return false;
  const bool failed_before = out.fail();
  errno = 0;
  out.close();
  if (out.fail()) {
    // errno tells why only when the close itself failed.
    report_write_failure(name, failed_before ? 0 : errno);
    return false;
  }
  return true;
}

// The status to end with: a failed write turns a success into
// kWriteFailureStatus; any other status is kept.
inline int exit_status_after_writes(int status) {
  return status == 0 && write_failure_seen() ? kWriteFailureStatus : status;
}

#endif
