/*
 * Runs a program as a child process and collects its output, with the temporary directories and
 * file helpers that such tests need. run_in_fresh_dir ties the pieces together: it makes a
 * TempDir, copies the inputs in, calls run_program there and reads the outputs back before the
 * directory goes away. run_program forks, then serves the child's three standard streams from one
 * poll loop until both output streams end or the time limit passes. Failures to set up a
 * directory, a pipe or a fork are thrown, while those of the child show in RunResult.
 */
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace testsupport {

TempDir::TempDir() {
  // mkdtemp replaces the six X's in place, so it needs a writable, null-terminated copy of the
  // template.
  std::string tmpl = (std::filesystem::temp_directory_path() / "taufit_test_XXXXXX").string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  // A failed test keeps its working folder to be examined.
  if (::testing::Test::HasFailure()) {
    std::cerr << "Working folder of the failed test kept: " << path_ << std::endl;
    return;
  }
  // The error_code overload reports failure without throwing; an exception leaving a destructor
  // would end the whole test process.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& stdin_text, const std::string& cwd, int timeout_s) {
  // Tests start programs from several threads at once: the pipes are
  // close-on-exec, so that no child keeps another run's pipe ends open (its
  // reader would wait for an end of file until that child ends), and the
  // child only calls async-signal-safe functions between fork and exec (an
  // allocation there can wait forever on a lock another thread held when
  // it forked, as it did under AddressSanitizer).
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  // Built before the fork because push_back allocates. The pointers borrow from program and args,
  // which outlive the execv call.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // dup2 clears close-on-exec on the new descriptors 0, 1 and 2.
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // The directory changes before execv, so a relative program path is resolved from cwd. A
    // caller sees 126 when chdir failed and 127 when execv did. _exit keeps the child from
    // flushing stdio buffers copied from the parent.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // The parent must drop its copies of the child's ends: while it held a write end, reading that
  // pipe would never reach end of file.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // A child may exit without reading all its input; the write then fails with an error where
  // SIGPIPE would kill the test process. The setting is process-wide.
  signal(SIGPIPE, SIG_IGN);
  // A blocking write of a long input could stall here while the child is itself stuck on a full
  // output pipe.
  fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);

  RunResult r;
  size_t written = 0;
  bool in_open = true;
  if (stdin_text.empty()) { close(in_pipe[1]); in_open = false; }
  bool out_open = true, err_open = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  char buf[65536];
  while (out_open || err_open) {
    std::vector<pollfd> fds;
    if (out_open) fds.push_back({out_pipe[0], POLLIN, 0});
    if (err_open) fds.push_back({err_pipe[0], POLLIN, 0});
    if (in_open) fds.push_back({in_pipe[1], POLLOUT, 0});
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now()).count();
    // Output read so far is kept. The killed child did not exit normally, so exit_status becomes
    // -1 below.
    if (left <= 0) {
      r.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    // Waits for the time left, capped at one second: 250 ms left waits 250, 90000 waits 1000. An
    // interrupted poll goes round again and rechecks the deadline.
    if (poll(fds.data(), fds.size(), static_cast<int>(left < 1000 ? left : 1000)) < 0) continue;
    for (const auto& p : fds) {
      // A hang-up also sets revents, which leads to the read that returns 0 and marks the stream
      // as ended.
      if (!p.revents) continue;
      if (p.fd == in_pipe[1]) {
        ssize_t n = write(in_pipe[1], stdin_text.data() + written, stdin_text.size() - written);
        if (n > 0) written += static_cast<size_t>(n);
        if (n < 0 || written == stdin_text.size()) { close(in_pipe[1]); in_open = false; }
        continue;
      }
      ssize_t n = read(p.fd, buf, sizeof buf);
      if (n <= 0) {
        if (p.fd == out_pipe[0]) out_open = false; else err_open = false;
        continue;
      }
      (p.fd == out_pipe[0] ? r.out : r.err).append(buf, static_cast<size_t>(n));
    }
  }
  if (in_open) close(in_pipe[1]);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // waitpid reaps the child; exit(3) gives 3, death by a signal gives -1.
  r.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A file that cannot be opened yields "", the same as an empty one; file_exists tells them apart.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool file_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

void copy_files(const std::string& from_dir, const std::vector<std::string>& names,
                const std::string& to_dir) {
  for (const std::string& n : names) write_file(to_dir + "/" + n, read_file(from_dir + "/" + n));
}

RunFiles run_in_fresh_dir(const std::string& program, const std::string& data_dir,
                          const std::vector<std::string>& inputs,
                          const std::vector<std::string>& args,
                          const std::vector<std::string>& outputs, int timeout_s) {
  TempDir dir;
  copy_files(data_dir, inputs, dir.path());
  RunFiles run;
  run.r = run_program(program, args, "", dir.path(), timeout_s);
  // Must happen while dir is alive, since its destructor removes the files.
  for (const std::string& name : outputs) run.files.push_back(read_file(dir.file(name)));
  return run;
}

}  // namespace testsupport
