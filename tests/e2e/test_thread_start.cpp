// Threads the system will not start: under an address-space limit with
// large thread stacks only a few of the threads asked for can start.  Each
// program goes on with the ones it got, says so, and writes what a run on
// one thread writes.  (std::thread's constructor threw and the programs
// ended with SIGABRT, leaving temporaries and an unfinished JSON document.)

#include <gtest/gtest.h>
#include <dirent.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

using testsupport::read_file;
using testsupport::RunResult;
using testsupport::TempDir;

const std::string kData = std::string(DATA_DIR) + "/estimation";
const char kNote[] = "Note: the system could not start every thread asked for (";

// The text without the lines that name a thread count.
std::string without_thread_lines(const std::string& text) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.find("thread") == std::string::npos) out += line + "\n";
    start = end + 1;
  }
  return out;
}

std::vector<std::string> hidden_files(const std::string& path) {
  std::vector<std::string> found;
  DIR* d = opendir(path.c_str());
  if (d == nullptr) return {"(cannot list)"};
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != ".." && n[0] == '.') found.push_back(n);
  }
  closedir(d);
  return found;
}

struct ThreadCase {
  const char* what;
  std::string program;
  std::vector<std::string> args;  // --threads N is added first
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;  // compared with the run on one thread
};

TEST(ThreadStart, RefusedThreadsLeaveFewerWorkersAndTheSameResults) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#endif
  const std::string mandenka = std::string(EXAMPLES_DIR) + "/mandenka_hvs1.fasta";
  const std::vector<std::string> sample = {"H10.txt", "H20.txt", "sample2.txt"};
  const ThreadCase cases[] = {
      {"taufit's bootstrap", TAUFIT_BIN, {"--seed", "1", "--json", "s.json", "sample2.txt", "24", "2", "0.95"},
       sample, {"sample2_res.xl", "s.json"}},
      {"taufit's calibration", TAUFIT_BIN,
       {"--seed", "1", "--calibrate", "--calibrate-inner", "10", "sample2.txt", "24", "2", "0.95"}, sample,
       {"sample2_res.xl"}},
      {"mismatch", MISMATCH_BIN, {"--seed", "1", mandenka}, {},
       {"mandenka_hvs1_mismatch.xl", "mandenka_hvs1_stats.xl", "mandenka_hvs1.txt"}},
      {"mutab", MUTAB_BIN, {"--homogeneous", "30", "--bias", "0.95"}, {}, {"H30.txt"}},
  };
  for (const ThreadCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string texts[2];
    for (int limited = 0; limited < 2; ++limited) {
      TempDir dir;
      testsupport::copy_files(kData, c.inputs, dir.path());
      // 3 GB of address space and stacks of 500 MB: a few threads at most.
      std::string command = limited ? "ulimit -v 3000000 && ulimit -s 500000 && exec \"$0\" --threads 16"
                                    : "exec \"$0\" --threads 1";
      for (std::size_t i = 0; i < c.args.size(); ++i) command += " \"$" + std::to_string(i + 1) + "\"";
      std::vector<std::string> args = {"-c", command, c.program};
      args.insert(args.end(), c.args.begin(), c.args.end());
      const RunResult r = testsupport::run_program("/bin/sh", args, "", dir.path(), 300);
      ASSERT_FALSE(r.timed_out);
      EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
      EXPECT_EQ(r.out.find(kNote) != std::string::npos, limited == 1) << r.out;
      EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>());
      for (const std::string& name : c.outputs) texts[limited] += without_thread_lines(read_file(dir.file(name)));
      EXPECT_FALSE(texts[limited].empty());
    }
    EXPECT_EQ(texts[0], texts[1]);
  }
}

}  // namespace
