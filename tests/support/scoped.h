#ifndef TESTS_SUPPORT_SCOPED_H
#define TESTS_SUPPORT_SCOPED_H

// Small helpers shared by the tests: capturing std::cout, working in another
// directory for a while, and splitting text into fields.

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace testsupport {

// Sends everything written to std::cout into buf while alive; the previous
// buffer of std::cout is put back on destruction.
class CoutCapture {
 public:
  CoutCapture() : old_(std::cout.rdbuf(buf.rdbuf())) {}
  ~CoutCapture() { std::cout.rdbuf(old_); }
  CoutCapture(const CoutCapture&) = delete;
  CoutCapture& operator=(const CoutCapture&) = delete;

  // Everything captured so far.
  std::string str() const { return buf.str(); }
  // Everything captured so far; the capture starts again from empty.
  std::string take() {
    std::string s = buf.str();
    buf.str("");
    return s;
  }

  std::ostringstream buf;  // declared before old_: it is in use when old_ is set

 private:
  std::streambuf* old_;
};

// Makes dir the working directory while alive and goes back to the previous
// one on destruction.  Whether the change worked is left to the caller to
// check (entered()), so that a test can assert on it.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::string& dir) {
    if (char* cwd = ::getcwd(nullptr, 0)) {
      old_ = cwd;
      std::free(cwd);
      entered_ = ::chdir(dir.c_str()) == 0;
    }
  }
  ~ScopedChdir() { restore(); }
  ScopedChdir(const ScopedChdir&) = delete;
  ScopedChdir& operator=(const ScopedChdir&) = delete;

  // True while in the directory given at construction.
  bool entered() const { return entered_; }
  // Goes back now; true when back in the previous directory (or never left).
  bool restore() {
    if (!entered_) return true;
    entered_ = false;
    return ::chdir(old_.c_str()) == 0;
  }

 private:
  std::string old_;
  bool entered_ = false;
};

// A fresh temporary directory that is the working directory while alive.
// The previous working directory is restored before the directory is removed.
class InTempDir {
 public:
  InTempDir() : cwd_(dir_.path()) {}

  bool entered() const { return cwd_.entered(); }
  bool restore() { return cwd_.restore(); }
  const std::string& path() const { return dir_.path(); }
  std::string file(const std::string& name) const { return dir_.file(name); }

 private:
  TempDir dir_;      // constructed first, removed last
  ScopedChdir cwd_;
};

// The lines of text, without their '\n' (a last line without one counts;
// nothing follows a final '\n').
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The fields of line between the separators; n separators give n + 1 fields
// (empty ones included).
inline std::vector<std::string> split(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : line) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

}  // namespace testsupport

#endif
