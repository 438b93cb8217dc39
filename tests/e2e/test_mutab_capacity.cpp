#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/run_program.h"

namespace {

// 959 sites, the largest matrix: the whole run goes through and writes the
// table, 2 + 960 x 1001 lines with C = 1000.  (960 rates or more are refused
// before anything is computed: test_mutab_command_line.)
TEST(MutabCapacity, TheLargestTableIsBuiltAndWrittenWhole) {
  testsupport::TempDir dir;
  std::string lines;
  for (int i = 0; i < 959; ++i) lines += "1\n";
  testsupport::write_file(dir.file("r959.txt"), lines);
  const testsupport::RunResult r =
      testsupport::run_program(MUTAB_BIN, {}, "3\nr959.txt\n0.95\nx\n", dir.path(), 7200);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 0) << r.out.substr(r.out.size() > 400 ? r.out.size() - 400 : 0);
  EXPECT_NE(r.out.find("We did iterate from n=958... to 959\n\nThe computations are now over."),
            std::string::npos);
  const std::string table = testsupport::read_file(dir.file("Arb_H959.txt"));
  EXPECT_EQ(table.substr(0, 9), "959\n1000\n");
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 2 + 960 * 1001);
  EXPECT_NE(table.find("\n* nb diffs:959\n"), std::string::npos);
}

}  // namespace
