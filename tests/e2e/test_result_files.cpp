// Result files that are whole or untouched: taufit's reruns stopped by a
// signal or a full disk leave the previous results, parallel runs of one
// input leave one run's whole file, mutab leaves no temporary file behind,
// and a model fit that could not run is reported as an error of the run.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_program.h"

namespace {

using testsupport::read_file;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::write_file;

const std::string kFrontend = std::string(DATA_DIR) + "/frontend";
const char kTwoRate[] = "5\n2\n2.5\n1 5 50\n12\n30\n55\n";

bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

// Names in dir that hold ".tmp-": temporaries left behind.
std::vector<std::string> temporaries(const TempDir& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (contains(e.path().filename().string(), ".tmp-")) out.push_back(e.path().filename().string());
  return out;
}

// Starts program in cwd with its console on /dev/null and SIGINT and SIGTERM
// at their default action.
pid_t start(const std::string& program, const std::vector<std::string>& args,
            const std::string& cwd) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    std::freopen("/dev/null", "r", stdin);
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

// Waits up to 60 s for a temporary file in dir; false when none came.
bool wait_for_temporary(const TempDir& dir) {
  for (int i = 0; i < 6000; ++i) {
    if (!temporaries(dir).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Runs program in cwd with files limited to limit bytes (a full disk: a
// write past it fails with EFBIG); gives the exit status and the console.
int run_with_file_limit(const std::string& program, const std::vector<std::string>& args,
                        const std::string& cwd, rlim_t limit, std::string& console) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 1);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit lim{limit, limit};
    setrlimit(RLIMIT_FSIZE, &lim);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(fds[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) console.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void two_rate_folder(const TempDir& dir) {
  testsupport::copy_files(kFrontend, {"H2.txt", "H3.txt"}, dir.path());
  write_file(dir.file("a.txt"), kTwoRate);
}

RunResult taufit(const TempDir& dir, const std::vector<std::string>& args) {
  RunResult r = testsupport::run_program(TAUFIT_BIN, args, "", dir.path(), 120);
  EXPECT_FALSE(r.timed_out);
  return r;
}

// A document written when the run started: whole, marked not completed.
void expect_started_document(const std::string& text) {
  nlohmann::json d;
  ASSERT_NO_THROW(d = nlohmann::json::parse(text)) << text;
  EXPECT_EQ(d["completed"], false);
}

TEST(ResultFiles, SignalDuringARerunLeavesThePreviousResults) {
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    TempDir dir;
    two_rate_folder(dir);
    ASSERT_EQ(taufit(dir, {"--seed", "1", "--json", "a.json", "a.txt", "5", "2", "0.95"}).exit_status, 0);
    const std::string result = read_file(dir.file("a_res.xl"));
    const std::string summary = read_file(dir.file("glob_res.xl"));
    ASSERT_TRUE(contains(result, "Run report")) << result;

    // A long bootstrap, stopped while its result file is being written.
    const pid_t pid =
        start(TAUFIT_BIN, {"--seed", "2", "--json", "a.json", "a.txt", "50000", "2", "0.95"}, dir.path());
    ASSERT_GT(pid, 0);
    const bool started = wait_for_temporary(dir);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(pid, started ? sig : SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(started);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;

    EXPECT_EQ(read_file(dir.file("a_res.xl")), result);
    EXPECT_EQ(read_file(dir.file("glob_res.xl")), summary);
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
    // The JSON name holds the document of the run's start, whole.
    expect_started_document(read_file(dir.file("a.json")));
  }
}

TEST(ResultFiles, FullDiskDuringARerunLeavesThePreviousResults) {
  TempDir dir;
  two_rate_folder(dir);
  ASSERT_EQ(taufit(dir, {"--seed", "1", "--json", "a.json", "a.txt", "5", "2", "0.95"}).exit_status, 0);
  const std::string result = read_file(dir.file("a_res.xl"));
  ASSERT_GT(result.size(), 2000u);
  ASSERT_GT(read_file(dir.file("a.json")).size(), 2000u);

  std::string console;
  const int status = run_with_file_limit(
      TAUFIT_BIN, {"--seed", "2", "--json", "a.json", "a.txt", "5", "2", "0.95"}, dir.path(), 1500,
      console);
  EXPECT_EQ(status, 1) << console;
  // The result file is written all along: the reason is gone by its close.
  EXPECT_TRUE(contains(console, "\nCould not write a_res.xl\n")) << console;
  EXPECT_TRUE(contains(console, "\nCould not write a.json (File too large)\n")) << console;
  EXPECT_EQ(read_file(dir.file("a_res.xl")), result);
  EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
  expect_started_document(read_file(dir.file("a.json")));
}

// Eight runs of one input with different seeds, started together: the
// result file is the whole file of one of them, as each makes it alone.
TEST(ResultFiles, ParallelRunsOfOneInputLeaveOneWholeFile) {
  const int kRuns = 8;
  std::vector<std::string> alone(kRuns);
  for (int i = 0; i < kRuns; ++i) {
    TempDir own;
    two_rate_folder(own);
    ASSERT_EQ(taufit(own, {"--seed", std::to_string(i + 1), "a.txt", "20", "2", "0.95"}).exit_status, 0);
    alone[i] = read_file(own.file("a_res.xl"));
  }
  for (int i = 1; i < kRuns; ++i) ASSERT_NE(alone[i], alone[0]);

  TempDir dir;
  two_rate_folder(dir);
  std::vector<std::thread> runs;
  std::vector<RunResult> results(kRuns);
  for (int i = 0; i < kRuns; ++i)
    runs.emplace_back([&, i] {
      results[i] = taufit(dir, {"--seed", std::to_string(i + 1), "a.txt", "20", "2", "0.95"});
    });
  for (auto& t : runs) t.join();
  for (const RunResult& r : results) EXPECT_EQ(r.exit_status, 0);
  const std::string left = read_file(dir.file("a_res.xl"));
  int matches = 0;
  for (const std::string& a : alone) matches += a == left ? 1 : 0;
  EXPECT_EQ(matches, 1) << left;
  EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
}

TEST(ResultFiles, MutabRemovesItsTemporaryTableOnASignal) {
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    TempDir dir;
    const pid_t pid = start(MUTAB_BIN, {"--homogeneous", "900", "--bias", "0.95", "--threads", "1"},
                            dir.path());
    ASSERT_GT(pid, 0);
    const bool started = wait_for_temporary(dir);
    kill(pid, started ? sig : SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(started);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
    EXPECT_FALSE(testsupport::file_exists(dir.file("H900.txt")));
  }
}

// A missing H table: with a run option the run ends with status 3, says
// why and the JSON lists it; without options the status stays 0.
TEST(ResultFiles, ModelFitThatCouldNotRunIsAnErrorOfTheRun) {
  const std::string why = "the H table H3.txt could not be read: the model fit did not run";
  const struct {
    std::vector<std::string> options;
    int status;
    bool error_line;
  } cases[] = {
      {{}, 0, false},
      {{"--seed", "4"}, 3, true},
      {{"--json", "a.json"}, 3, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    testsupport::copy_files(kFrontend, {"H2.txt"}, dir.path());
    write_file(dir.file("a.txt"), kTwoRate);
    std::vector<std::string> args = c.options;
    for (const char* a : {"a.txt", "3", "2", "0.95"}) args.push_back(a);
    const RunResult r = taufit(dir, args);
    EXPECT_EQ(r.exit_status, c.status) << r.out;
    EXPECT_EQ(contains(r.out, "\nError: " + why + "\n"), c.error_line) << r.out;
    if (!testsupport::file_exists(dir.file("a.json"))) continue;
    const nlohmann::json d = nlohmann::json::parse(read_file(dir.file("a.json")));
    EXPECT_EQ(d["completed"], true);
    EXPECT_EQ(d["errors"], nlohmann::json::array({why}));
    EXPECT_TRUE(d["fit"].is_null());
    EXPECT_FALSE(d["rogers_harpending"].is_null());
  }
  // With its tables the same run has no error.
  TempDir dir;
  two_rate_folder(dir);
  const RunResult r = taufit(dir, {"--json", "a.json", "a.txt", "3", "2", "0.95"});
  EXPECT_EQ(r.exit_status, 0) << r.out;
  EXPECT_EQ(nlohmann::json::parse(read_file(dir.file("a.json")))["errors"], nlohmann::json::array());
}

}  // namespace
