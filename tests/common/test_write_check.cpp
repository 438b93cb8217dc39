// Checking output files: what is reported and the status a run ends with.

#include "common/write_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/scoped.h"

namespace {

TEST(WriteCheck, FailuresAreReportedAndTurnTheStatus) {
  testsupport::InTempDir dir;
  ASSERT_TRUE(dir.entered());
  testsupport::CoutCapture console;
  // The failure flag is shared by the whole process, so it is cleared here to keep an earlier
  // failure from changing the first status check.
  write_failure_seen() = false;

  std::ofstream good("good.txt");
  good << "kept\n";
  EXPECT_TRUE(check_opened(good, "good.txt"));
  EXPECT_TRUE(close_and_check(good, "good.txt"));
  EXPECT_EQ(console.take(), "");
  EXPECT_EQ(exit_status_after_writes(0), 0);

  // A directory that already has the output's name makes the open fail, even for a user whom file
  // permissions would not stop.
  ASSERT_EQ(mkdir("res.xl", 0755), 0);
  std::ofstream dir_out("res.xl");
  EXPECT_FALSE(check_opened(dir_out, "res.xl"));
  EXPECT_EQ(console.take(), "\nCould not write res.xl (Is a directory)\n");
  EXPECT_FALSE(close_and_check(dir_out, "res.xl"));
  EXPECT_EQ(console.take(), "");  // reported once

  // This device opens normally but refuses data with "no space left". The five bytes wait in the
  // stream's buffer, so the error first appears at the close, while its reason can still be read.
  std::ofstream full("/dev/full");
  ASSERT_TRUE(check_opened(full, "/dev/full"));
  full << "lost\n";
  EXPECT_FALSE(close_and_check(full, "/dev/full"));
  EXPECT_EQ(console.take(), "\nCould not write /dev/full (No space left on device)\n");

  // A write that failed before the close: the reason is no longer known.
  std::ofstream early("/dev/full");
  // This is far more than the stream buffers, so the device refuses it during the write itself.
  early << std::string(100000, 'x');
  ASSERT_TRUE(early.fail());
  EXPECT_FALSE(close_and_check(early, "/dev/full"));
  EXPECT_EQ(console.take(), "\nCould not write /dev/full\n");

  // A recorded failure replaces only a status of 0; a run already ending with 2 keeps its own
  // status.
  EXPECT_EQ(exit_status_after_writes(0), kWriteFailureStatus);
  EXPECT_EQ(exit_status_after_writes(2), 2);
  write_failure_seen() = false;
  ASSERT_TRUE(dir.restore());
}

}  // namespace
