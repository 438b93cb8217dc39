// taufit with bad input and failing disks, run as a program: each fault
// ends in a clear message, in time, with the stated exit status, and leaves
// on disk what the table of docs/errors.md says.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/summary_header.h"

namespace {

using testsupport::file_exists;
using testsupport::read_file;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::write_file;

const std::string kFrontend = std::string(DATA_DIR) + "/frontend";
const char kTwoRate[] = "5\n2\n2.5\n1 5 50\n12\n30\n55\n";
const char kNRate[] = "9\n0.5\nG.txt\n1 5 50\n12\n30\n55\n";
const std::string kHeader = testsupport::kSummaryHeader;
const char kRhStart[] = "After estimation: With Rogers an Harpendings model\n";

bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}
bool starts_with(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

RunResult run_in(const TempDir& dir, const std::vector<std::string>& args,
                 const std::string& in = "") {
  RunResult r = testsupport::run_program(TAUFIT_BIN, args, in, dir.path(), 60);
  EXPECT_FALSE(r.timed_out) << args[0];
  return r;
}

// H-table names that are not regular files, input that is not a sound
// mismatch file, and names the run itself writes: every one ends with
// status 0 (a reading failure), at once.
struct InputFault {
  const char* what;
  std::string input;                  // written to in.txt unless empty
  std::vector<std::string> args;      // after "in.txt"
  std::string setup;                  // G.txt: dir, zero, urandom, fifo
  std::string message;                // the console ends with it (or holds it)
  bool result_written;                // in_res.xl holds the R-H part
};

void prepare(const TempDir& dir, const std::string& setup) {
  const std::string g = dir.file("G.txt");
  int made = 0;
  if (setup == "dir") made = mkdir(g.c_str(), 0755);
  if (setup == "zero") made = symlink("/dev/zero", g.c_str());
  if (setup == "urandom") made = symlink("/dev/urandom", g.c_str());
  if (setup == "fifo") made = mkfifo(g.c_str(), 0644);
  ASSERT_EQ(made, 0) << setup;
}

TEST(TaufitFaults, BadInputEndsWithAMessageAndStatusZero) {
  const std::vector<std::string> m5 = {"0", "5", "0.95"};
  const std::vector<std::string> m2 = {"0", "2", "0.95"};
  const InputFault cases[] = {
      {"table is a directory", kNRate, m5, "dir", "Hn: G.txt is not a regular file\n", true},
      {"table is /dev/zero", kNRate, m5, "zero", "Hn: G.txt is not a regular file\n", true},
      {"table is /dev/urandom", kNRate, m5, "urandom", "Hn: G.txt is not a regular file\n", true},
      {"table is a FIFO", kNRate, m5, "fifo", "Hn: G.txt is not a regular file\n", true},
      {"length beyond the tables", "99999999999\n0.5\nG.txt\n1 5 50\n12\n", m5, "",
       "Bad value for sequence length in input file, aborting program...", false},
      {"length not a number", "nan\n0.5\nG.txt\n1 5 50\n12\n", m5, "",
       "Bad value for sequence length in input file, aborting program...", false},
      {"infinite alpha", "9\ninf\nG.txt\n1 5 50\n12\n", m5, "",
       "Bad value for alpha in input file, aborting program...", false},
      {"infinite rate ratio", "5\n2\ninf\n1 5 50\n12\n", m2, "",
       "Bad value for mutation ratio in input file, aborting program...", false},
      {"tau beyond single precision", "5\n2\n2.5\n1e308 5 50\n12\n", m2, "",
       "Bad value for some initial values, aborting program...", false},
      {"m1 written 1e3", "5000\n1e3\n2.5\n1 5 50\n12\n", m2, "",
       "Bad value for m1 in input file, aborting program...", false},
      {"count beyond long", "5\n2\n2.5\n1 5 50\n1\n99999999999999999999\n", m2, "",
       "Bad value for count line 2 in input file, aborting program...", false},
      {"table named like the rates log", "9\n0.5\ngamma_distr.txt\n1 5 50\n12\n", m5, "",
       "The H-table file gamma_distr.txt is gamma_distr.txt, a file that taufit or mutab "
       "writes, aborting program...",
       false},
      {"table is the run's result file", "9\n0.5\nin_res.xl\n1 5 50\n12\n", m5, "",
       "The H-table file in_res.xl is in_res.xl, a file that taufit or mutab writes, aborting "
       "program...",
       false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    prepare(dir, c.setup);
    write_file(dir.file("in.txt"), c.input);
    // Files the run must not touch unless it gets past the reading.
    write_file(dir.file("gamma_distr.txt"), "a previous run's rates\n");
    if (!c.result_written) write_file(dir.file("in_res.xl"), "a previous run's results\n");
    std::vector<std::string> args = {"in.txt"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run_in(dir, args);
    EXPECT_EQ(r.exit_status, 0) << c.what;
    EXPECT_TRUE(contains(r.out, c.message)) << c.what << "\n" << r.out;
    if (c.result_written) {
      EXPECT_TRUE(starts_with(read_file(dir.file("in_res.xl")), kRhStart)) << c.what;
      EXPECT_EQ(read_file(dir.file("gamma_distr.txt")), "") << c.what;
      EXPECT_TRUE(starts_with(read_file(dir.file("glob_res.xl")), kHeader)) << c.what;
    } else {
      EXPECT_EQ(read_file(dir.file("in_res.xl")), "a previous run's results\n") << c.what;
      EXPECT_EQ(read_file(dir.file("gamma_distr.txt")), "a previous run's rates\n") << c.what;
      EXPECT_FALSE(file_exists(dir.file("glob_res.xl"))) << c.what;
    }
  }
}

// An input file that is one of the files runs write is refused before it
// is touched, whatever name leads to it.
TEST(TaufitFaults, InputThatARunWritesIsRefused) {
  const struct {
    std::string name;      // the file holding the input
    std::string argument;  // the name given to taufit
    std::string message;
  } cases[] = {
      {"gamma_distr.txt", "gamma_distr.txt",
       "The input file gamma_distr.txt is gamma_distr.txt, a file that taufit or mutab writes, "
       "aborting program..."},
      {"test_gam.txt", "./test_gam.txt",
       "The input file ./test_gam.txt is test_gam.txt, a file that taufit or mutab writes, "
       "aborting program..."},
      {"glob_res.xl", "glob_res.xl",
       "The input file glob_res.xl is glob_res.xl, a file that taufit or mutab writes, aborting "
       "program..."},
      {"gamma_r.txt", "gamma_r.txt",
       "The input file gamma_r.txt is gamma_r.txt, a file that taufit or mutab writes, aborting "
       "program..."},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir.file(c.name), kTwoRate);
    const RunResult r = run_in(dir, {c.argument, "0", "2", "0.95"});
    EXPECT_EQ(r.exit_status, 0) << c.name;
    EXPECT_EQ(r.out, c.message);
    EXPECT_EQ(read_file(dir.file(c.name)), kTwoRate) << c.name;
  }
  // Through a link: the result file of pop.txt is a link to pop.txt itself.
  TempDir dir;
  write_file(dir.file("pop.txt"), kTwoRate);
  ASSERT_EQ(symlink("pop.txt", dir.file("pop_res.xl").c_str()), 0);
  const RunResult r = run_in(dir, {"pop.txt", "0", "2", "0.95"});
  EXPECT_EQ(r.out,
            "The input file pop.txt is pop_res.xl, a file that taufit or mutab writes, aborting "
            "program...");
  EXPECT_EQ(read_file(dir.file("pop.txt")), kTwoRate);
}

// Inputs that are not regular files: a directory is asked for again like a
// file that does not open; an endless device is refused by its size; a FIFO
// is read once (both runs use that copy), without hanging.
TEST(TaufitFaults, InputsThatAreNotPlainFiles) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("data").c_str(), 0755), 0);
  RunResult r = run_in(dir, {"data", "0", "2", "0.95"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(starts_with(r.out, "Unable to open input file (data)\n")) << r.out;

  r = run_in(dir, {"/dev/zero", "0", "2", "0.95"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "Input file /dev/zero is larger than 16 MB, aborting program...");

  testsupport::copy_files(kFrontend, {"H2.txt", "H3.txt"}, dir.path());
  ASSERT_EQ(mkfifo(dir.file("pipe.txt").c_str(), 0644), 0);
  // The writer comes late: a FIFO read before its writer has opened it must wait, not read as
  // empty. It gives up after 20 s without a reader, so that a program that never reads fails
  // the test instead of hanging it.
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 2000; ++tries) {
      fd = ::open(dir.file("pipe.txt").c_str(), O_WRONLY | O_NONBLOCK);
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (fd < 0) return;
    const std::string text = kTwoRate;
    ::fcntl(fd, F_SETFL, 0);
    ssize_t ignored = ::write(fd, text.data(), text.size());
    (void)ignored;
    ::close(fd);
  });
  r = run_in(dir, {"pipe.txt", "0", "2", "0.95"});
  writer.join();
  EXPECT_EQ(r.exit_status, 0);
  const std::string res = read_file(dir.file("pipe_res.xl"));
  EXPECT_TRUE(starts_with(res, "We used the 2-rate model\n")) << res;
  EXPECT_TRUE(contains(res, kRhStart)) << res;
}

// Output that cannot be written: reported on the console, status 1.
struct WriteFault {
  const char* what;
  std::string file;   // made a directory or a link to /dev/full
  bool directory;
  std::string message;
  int bootstraps;
};

TEST(TaufitFaults, LostResultsAreReportedWithStatusOne) {
  const WriteFault cases[] = {
      {"result file is a directory", "pop_res.xl", true,
       "\nCould not write pop_res.xl (Is a directory)\n", 0},
      {"summary file is a directory", "glob_res.xl", true,
       "\nCould not write glob_res.xl (Is a directory)\n", 0},
      {"full disk under the result file", "pop_res.xl", false,
       "\nCould not write pop_res.xl (No space left on device)\n", 0},
      {"full disk under the summary file", "glob_res.xl", false,
       "\nCould not write glob_res.xl (No space left on device)\n", 0},
      {"full disk under the rates log", "gamma_distr.txt", false,
       "\nCould not write gamma_distr.txt (No space left on device)\n", 2},
      // Its first line is flushed at once: the reason is gone by the close.
      {"full disk under the gamma check file", "test_gam.txt", false,
       "\nCould not write test_gam.txt\n", 2},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // The gamma check file is written by a bootstrap of the n-rate model.
    const bool gamma = c.file == "test_gam.txt";
    if (gamma) {
      testsupport::copy_files(std::string(DATA_DIR) + "/estimation", {"sample5.txt", "Hom_H30.txt"},
                              dir.path());
      ASSERT_EQ(rename(dir.file("sample5.txt").c_str(), dir.file("pop.txt").c_str()), 0);
    } else {
      testsupport::copy_files(kFrontend, {"H2.txt", "H3.txt"}, dir.path());
      write_file(dir.file("pop.txt"), kTwoRate);
    }
    const std::string path = dir.file(c.file);
    if (c.directory)
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    else
      ASSERT_EQ(symlink("/dev/full", path.c_str()), 0);
    const std::string model = gamma ? "5" : "2";
    const RunResult r = run_in(dir, {"pop.txt", std::to_string(c.bootstraps), model, "0.95"});
    EXPECT_EQ(r.exit_status, 1) << c.what << "\n" << r.out;
    EXPECT_TRUE(contains(r.out, c.message)) << c.what << "\n" << r.out;
  }
}

// A sample too large to simulate (its sequences would need more than
// 1 GB): the fit is reported, the bootstrap is not run, nothing is lost.
TEST(TaufitFaults, BootstrapBeyondTheSimulatorsMemoryIsNotRun) {
  TempDir dir;
  testsupport::copy_files(std::string(DATA_DIR) + "/estimation", {"Hom_H30.txt"}, dir.path());
  // 600000001 pairs: n = 34641 sequences of 4000 sites, 1057 MB.
  write_file(dir.file("big.txt"), "4000\n0.5\nHom_H30.txt\n1 5 50\n600000000\n1\n");
  const RunResult r = run_in(dir, {"big.txt", "10", "5", "0.95"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(contains(r.out, "\nA simulated data set of 34641 sequences of 4000 sites needs 1057 MB, "
                              "more than 1024 MB: the bootstrap is not run.\n"))
      << r.out;
  EXPECT_FALSE(contains(r.out, "Replicate No.")) << r.out;
  const std::string res = read_file(dir.file("big_res.xl"));
  EXPECT_TRUE(contains(res, "Estimated parameters:")) << res;
  EXPECT_TRUE(contains(res, kRhStart)) << res;
}

// Runs started together in a new directory: one header, every line whole.
TEST(TaufitFaults, ParallelRunsShareTheSummaryFile) {
  TempDir dir;
  const int kRuns = 6;
  std::vector<std::thread> runs;
  std::vector<RunResult> results(kRuns);
  for (int i = 0; i < kRuns; ++i) {
    const std::string name = "pop" + std::to_string(i) + ".txt";
    write_file(dir.file(name), kTwoRate);  // no table: the R-H fit only
    runs.emplace_back([&, i, name] { results[i] = run_in(dir, {name, "0", "2", "0.95"}); });
  }
  for (auto& t : runs) t.join();
  for (const auto& r : results) EXPECT_EQ(r.exit_status, 0);
  const std::string text = read_file(dir.file("glob_res.xl"));
  ASSERT_TRUE(starts_with(text, kHeader)) << text;
  const std::string lines = text.substr(std::string(kHeader).size());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), kRuns) << text;
  for (int i = 0; i < kRuns; ++i)
    EXPECT_TRUE(contains(lines, "pop" + std::to_string(i) + ".txt\t\t\t\t\t\t\t\t\t")) << text;
}

}  // namespace
