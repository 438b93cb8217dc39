#ifndef TESTS_SUPPORT_RUN_PROGRAM_H
#define TESTS_SUPPORT_RUN_PROGRAM_H

#include <string>
#include <vector>

namespace testsupport {

// A fresh empty directory under the system's temporary directory, removed
// with everything in it when the object goes out of scope, unless the
// running test has failed by then: the directory is then kept and its path
// printed on standard error.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct RunResult {
  int exit_status = -1;   // exit code, or -1 when the program did not exit normally
  bool timed_out = false; // killed after the time limit
  std::string out;        // standard output
  std::string err;        // standard error
};

// Runs program with args in directory cwd, feeding stdin_text on its standard
// input (then end of input).  The program is killed after timeout_s seconds.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& stdin_text, const std::string& cwd,
                      int timeout_s = 120);

std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
void write_file(const std::string& path, const std::string& text);
// Copies each named file of from_dir into to_dir under the same name.
void copy_files(const std::string& from_dir, const std::vector<std::string>& names,
                const std::string& to_dir);

// One run of program in a new temporary directory holding copies of the
// files `inputs` of data_dir; the files named in outputs are read after it
// (the text of each, "" for one that was not written).
struct RunFiles {
  RunResult r;
  std::vector<std::string> files;  // contents, in the order of the names
};
RunFiles run_in_fresh_dir(const std::string& program, const std::string& data_dir,
                          const std::vector<std::string>& inputs,
                          const std::vector<std::string>& args,
                          const std::vector<std::string>& outputs, int timeout_s = 300);

}  // namespace testsupport

#endif
