#include <gtest/gtest.h>

#include <string>

#include "tests/support/run_program.h"

namespace {

// 999 rates pass the reader; the matrix stops after 959 sites: the program
// ends with status 0, no table and no closing text.
TEST(MutabCapacity, RunEndsAfterTheLargestMatrix) {
  testsupport::TempDir dir;
  std::string lines;
  for (int i = 0; i < 999; ++i) lines += "1\n";
  testsupport::write_file(dir.file("r999.txt"), lines);
  const testsupport::RunResult r =
      testsupport::run_program(MUTAB_BIN, {}, "3\nr999.txt\n0.95\nx\n", dir.path(), 7200);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 0);
  const std::string tail = "We did iterate from n=958... to 959\nWe did iterate from n=959";
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  EXPECT_EQ(r.out.find("The computations are now over."), std::string::npos);
  EXPECT_FALSE(testsupport::file_exists(dir.file("Arb_H999.txt")));
}

}  // namespace
