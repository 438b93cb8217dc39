#ifndef FUZZ_FUZZ_SUPPORT_H
#define FUZZ_FUZZ_SUPPORT_H

// Shared by the libFuzzer targets: a private working directory (the code
// under test reads and writes files by relative names), a silent console,
// and an end hook that turns a program end into an exception, so a reader
// that ends the program can be driven in-process.

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <streambuf>
#include <string>

namespace fuzzsupport {

// Thrown by the end hook in place of the program's exit.
struct program_ended {
  int status;
};

// A stream buffer that takes everything and keeps nothing.
class null_buffer : public std::streambuf {
 protected:
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

inline std::string& work_dir() {
  static std::string dir;
  return dir;
}

inline void remove_work_dir() {
  std::error_code ec;
  if (!work_dir().empty()) std::filesystem::remove_all(work_dir(), ec);
}

// Makes a fresh temporary directory the working directory for the whole
// run (removed at exit).  libFuzzer's corpus and artifact paths must then
// be absolute, as scripts/run-fuzz.sh gives them.
inline void enter_work_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "taufit_fuzz_XXXXXX").string();
  if (!mkdtemp(tmpl.data()) || chdir(tmpl.c_str()) != 0) {
    std::perror("fuzz: no working directory");
    std::abort();
  }
  work_dir() = tmpl;
  std::atexit(remove_work_dir);
}

// Sends std::cout to nowhere (the console texts are not what is checked,
// and writing them would slow the run down).
inline void silence_console() {
  static null_buffer sink;
  std::cout.rdbuf(&sink);
}

inline void write_file(const std::string& name, const std::string& text) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << text;
}

// Stops the process with a finding when an invariant does not hold.
inline void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace fuzzsupport

#endif
