// Input and table names that are files the programs write under fixed
// names: recognised by identity, whatever path leads to them.

#include "taufit/estimation/scratch_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/run_program.h"
#include "tests/support/scoped.h"

namespace {

TEST(ScratchFiles, RecognisedByIdentity) {
  testsupport::InTempDir dir;
  ASSERT_TRUE(dir.entered());
  for (const char* name : {"gamma_distr.txt", "test_gam.txt", "glob_res.xl", "gamma_r.txt"})
    testsupport::write_file(name, "x\n");
  ASSERT_EQ(mkdir("sub", 0755), 0);
  testsupport::write_file("sub/gamma_distr.txt", "someone's data\n");
  testsupport::write_file("pop.txt", "data\n");
  ASSERT_EQ(symlink("glob_res.xl", "mine.txt"), 0);
  ASSERT_EQ(link("gamma_r.txt", "hard.txt"), 0);
  const struct {
    std::string path;
    std::string scratch;
  } cases[] = {
      {"gamma_distr.txt", "gamma_distr.txt"},
      {"./test_gam.txt", "test_gam.txt"},
      {"sub/../glob_res.xl", "glob_res.xl"},
      {dir.path() + "/gamma_r.txt", "gamma_r.txt"},
      {"mine.txt", "glob_res.xl"},
      {"hard.txt", "gamma_r.txt"},
      {"pop.txt", ""},
      {"sub/gamma_distr.txt", ""},  // another file of the same name
      {"missing.txt", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(scratch_file_named(c.path), c.scratch) << c.path;
  // More names: the run's result file, here a link to the input.
  ASSERT_EQ(symlink("pop.txt", "pop_res.xl"), 0);
  EXPECT_EQ(scratch_file_named("pop.txt", {"pop_res.xl"}), "pop_res.xl");
  EXPECT_EQ(scratch_file_named("pop.txt", {"absent_res.xl"}), "");
  ASSERT_TRUE(dir.restore());
}

}  // namespace
