// The summary file shared by parallel runs: created with its header in one
// step, lines appended whole, failures to open or write reported.

#include "taufit/estimation/summary_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/scoped.h"

namespace {

using testsupport::read_file;
using testsupport::split;
using testsupport::write_file;

const char kHeader[] = "A\tB\tC\n";

class Summary : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.entered()); }
  void TearDown() override { ASSERT_TRUE(dir_.restore()); }
  testsupport::InTempDir dir_;
};

TEST_F(Summary, HeaderOnlyInANewFileLinesWhole) {
  {
    summary_stream s;
    ASSERT_TRUE(s.open("sum.xl", kHeader));
    s << "one\t" << 1.5;
    EXPECT_EQ(s.tellp(), std::streampos(7));
    s.flush();  // an unfinished line is kept back
    EXPECT_EQ(read_file("sum.xl"), kHeader);
    s << "\tend" << std::endl;
    EXPECT_EQ(read_file("sum.xl"), std::string(kHeader) + "one\t1.5\tend\n");
    s << "unfinished";
    EXPECT_TRUE(s.close());
  }
  // Closing ended the unfinished line; a second open writes no header.
  summary_stream t;
  ASSERT_TRUE(t.open("sum.xl", kHeader));
  t << "two" << std::endl;
  EXPECT_TRUE(t.close());
  EXPECT_EQ(read_file("sum.xl"), std::string(kHeader) + "one\t1.5\tend\nunfinished\ntwo\n");
  // An existing empty file gets no header; the new file's mode is 0666
  // less the umask, as a plain creation gives.
  write_file("empty.xl", "");
  summary_stream u;
  ASSERT_TRUE(u.open("empty.xl", kHeader));
  EXPECT_TRUE(u.close());
  EXPECT_EQ(read_file("empty.xl"), "");
  struct stat st;
  ASSERT_EQ(stat("sum.xl", &st), 0);
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

// Processes that start together in a new directory: exactly one header,
// then every line whole (each longer than a pipe's atomic size).
TEST_F(Summary, ParallelRunsWriteOneHeaderAndWholeLines) {
  const int kRuns = 8;
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kRuns; ++i) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(gate[1]);
      char c;
      while (read(gate[0], &c, 1) > 0) {
      }
      summary_stream s;
      if (!s.open("glob.xl", kHeader)) _exit(2);
      for (int line = 0; line < 20; ++line) {
        s << i << ":" << line << ":";
        for (int k = 0; k < 800; ++k) s << "abcde";
        s << std::endl;
      }
      _exit(s.close() ? 0 : 3);
    }
    children.push_back(pid);
  }
  close(gate[0]);
  close(gate[1]);  // all children start now
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::vector<std::string> lines = split(read_file("glob.xl"), '\n');
  ASSERT_EQ(lines.size(), 1u + kRuns * 20 + 1);
  EXPECT_EQ(lines[0] + "\n", kHeader);
  std::map<std::string, int> seen;
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    const std::vector<std::string> f = split(lines[i], ':');
    ASSERT_EQ(f.size(), 3u) << i;
    EXPECT_EQ(f[2], [] {
      std::string s;
      for (int k = 0; k < 800; ++k) s += "abcde";
      return s;
    }());
    ++seen[f[0] + ":" + f[1]];
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kRuns * 20));
  // No private header file is left behind.
  EXPECT_EQ(system("test $(ls | wc -l) -eq 1"), 0);
}

struct OpenFailure {
  std::string what;
  std::string path;
  int error;
};

TEST_F(Summary, NamesThatCannotBeWrittenAreRefused) {
  ASSERT_EQ(mkdir("dir.xl", 0755), 0);
  ASSERT_EQ(symlink("/dev/full", "full.xl"), 0);
  ASSERT_EQ(mkdir("sub", 0755), 0);
  ASSERT_EQ(mkfifo("fifo.xl", 0644), 0);
  const OpenFailure cases[] = {
      {"a directory", "dir.xl", EISDIR},
      {"a FIFO nobody reads", "fifo.xl", ENXIO},
      {"a missing directory", "none/sum.xl", ENOENT},
  };
  for (const auto& c : cases) {
    summary_stream s;
    EXPECT_FALSE(s.open(c.path, kHeader)) << c.what;
    EXPECT_EQ(s.error(), c.error) << c.what;
    EXPECT_TRUE(s.fail()) << c.what;
    s << "lost" << std::endl;
    EXPECT_FALSE(s.close()) << c.what;
  }
  // A full disk: the line is lost, and the close says so.
  summary_stream full;
  ASSERT_TRUE(full.open("full.xl", kHeader));
  full << "lost" << std::endl;
  EXPECT_TRUE(full.fail());
  EXPECT_FALSE(full.close());
  EXPECT_EQ(full.error(), ENOSPC);
  if (geteuid() != 0) {  // root writes into any directory
    ASSERT_EQ(chmod("sub", 0555), 0);
    summary_stream s;
    EXPECT_FALSE(s.open("sub/sum.xl", kHeader));
    EXPECT_EQ(s.error(), EACCES);
  }
}

// A disk that fills while the run writes (a file size limit stands in for
// it): the failure is reported when the line is appended and at the close.
void limit_file_size(rlim_t bytes) {
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit lim;
  lim.rlim_cur = lim.rlim_max = bytes;
  setrlimit(RLIMIT_FSIZE, &lim);
}

TEST_F(Summary, WriteFailureIsReported) {
  EXPECT_EXIT(
      {
        limit_file_size(64);
        summary_stream s;
        if (!s.open("sum.xl", kHeader)) std::exit(2);
        s << std::string(100, 'x') << std::endl;
        const bool stream_failed = s.fail();
        const bool closed = s.close();
        std::exit(stream_failed && !closed && s.error() == EFBIG ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_file("sum.xl").substr(0, 6), kHeader);
}

}  // namespace
