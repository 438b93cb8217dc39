// A failed test keeps its working folder and says where: this binary runs
// its own disabled, failing test in a child process and examines the result.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/run_program.h"

namespace {

// Must match the text ~TempDir prints, character for character; both tests below search for it.
const char kMarker[] = "Working folder of the failed test kept: ";

// The DISABLED_ prefix keeps this out of ordinary runs, so its failure counts only in the child
// process that asks for it. ADD_FAILURE does not leave the function; dir is destroyed at the
// closing brace, with the failure already recorded.
TEST(KeepFolderDemo, DISABLED_FailsAfterWritingAFile) {
  testsupport::TempDir dir;
  testsupport::write_file(dir.file("left.txt"), "to examine");
  ADD_FAILURE() << "failing on purpose";
}

TEST(KeepFolderDemo, DISABLED_PassesAfterWritingAFile) {
  testsupport::TempDir dir;
  testsupport::write_file(dir.file("left.txt"), "gone");
  std::cerr << "passing folder: " << dir.path() << std::endl;
}

std::string self() {
  char buf[4096];
  // readlink adds no terminating NUL, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The path printed after prefix on a line of text.
std::string path_after(const std::string& text, const std::string& prefix) {
  const size_t at = text.find(prefix);
  if (at == std::string::npos) return "";
  const size_t from = at + prefix.size();
  // Without a '\n' find gives npos, and npos - from is still larger than what is left, so substr
  // runs to the end of the text.
  return text.substr(from, text.find('\n', from) - from);
}

TEST(KeepFolder, FailedTestKeepsItsFolderAndPrintsThePath) {
  testsupport::TempDir cwd;
  const testsupport::RunResult r = testsupport::run_program(
      self(),
      {"--gtest_also_run_disabled_tests", "--gtest_filter=KeepFolderDemo.DISABLED_Fails*"}, "",
      cwd.path());
  EXPECT_EQ(r.exit_status, 1);
  const std::string kept = path_after(r.err, kMarker);
  // Stops here on an empty path, before the lines below would read and remove folders based on it.
  ASSERT_FALSE(kept.empty()) << r.err;
  EXPECT_EQ(testsupport::read_file(kept + "/left.txt"), "to examine");
  // The child left the folder on purpose and no TempDir in this process owns it.
  std::filesystem::remove_all(kept);
}

TEST(KeepFolder, PassedTestRemovesItsFolder) {
  testsupport::TempDir cwd;
  const testsupport::RunResult r = testsupport::run_program(
      self(),
      {"--gtest_also_run_disabled_tests", "--gtest_filter=KeepFolderDemo.DISABLED_Passes*"}, "",
      cwd.path());
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err.find(kMarker), std::string::npos) << r.err;
  const std::string folder = path_after(r.err, "passing folder: ");
  // An empty path would make the last check pass without testing anything, as stat fails on it.
  ASSERT_FALSE(folder.empty()) << r.err;
  EXPECT_FALSE(testsupport::file_exists(folder));
}

}  // namespace
