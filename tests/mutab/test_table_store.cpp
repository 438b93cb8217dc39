/*
 * Checks how tables are stored and recognised as up to date. AtomicFile collects output in a
 * temporary file that takes the final name on commit and vanishes if it is dropped or the rename
 * fails. A settings record beside the table keeps the settings text, byte count and hash, and
 * table_is_current compares all of these with the table on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "mutab/table_store.h"
#include "tests/support/scoped.h"

namespace {

std::set<std::string> entries(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.insert(e.path().filename().string());
  return names;
}

class TableStore : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.entered()); }
  void TearDown() override { ASSERT_TRUE(dir_.restore()); }
  testsupport::InTempDir dir_;
};

TEST_F(TableStore, TheFinalNameAppearsOnlyOnCommit) {
  testsupport::write_file("t.txt", "old\n");
  std::string error;
  {
    AtomicFile f;
    ASSERT_TRUE(f.open("t.txt", error)) << error;
    std::fputs("new\n", f.file());
    // Without the flush the new text could still sit in the stdio buffer, and the unchanged t.txt
    // would prove nothing.
    std::fflush(f.file());
    EXPECT_EQ(testsupport::read_file("t.txt"), "old\n");
    EXPECT_EQ(entries(dir_.path()).size(), 2u);  // t.txt and the temporary file
  }
  // Dropped without a commit: the temporary file is gone, t.txt unchanged.
  EXPECT_EQ(entries(dir_.path()), std::set<std::string>{"t.txt"});
  EXPECT_EQ(testsupport::read_file("t.txt"), "old\n");
  AtomicFile f;
  ASSERT_TRUE(f.open("t.txt", error));
  std::fputs("new\n", f.file());
  ASSERT_TRUE(f.commit(error)) << error;
  EXPECT_EQ(testsupport::read_file("t.txt"), "new\n");
  EXPECT_EQ(entries(dir_.path()), std::set<std::string>{"t.txt"});
}

TEST_F(TableStore, AFailedRenameLeavesNoTemporaryFile) {
  std::filesystem::create_directory("d.txt");
  std::string error;
  AtomicFile f;
  // Opening works although the name belongs to a directory; the clash shows up only when commit
  // renames over it.
  ASSERT_TRUE(f.open("d.txt", error));
  EXPECT_FALSE(f.commit(error));
  EXPECT_EQ(error, "Is a directory");
  EXPECT_EQ(entries(dir_.path()), std::set<std::string>{"d.txt"});
  // A directory that does not exist takes no temporary file.
  AtomicFile g;
  // Here the failure comes at open already, because the temporary file has no directory to go
  // into.
  EXPECT_FALSE(g.open("none/t.txt", error));
  EXPECT_EQ(error, "No such file or directory");
}

TEST_F(TableStore, ATableIsCurrentOnlyWithItsRecordAndUnchanged) {
  const std::string settings = "mutab H-table settings, version 1\nsites 2\n";
  testsupport::write_file("H2.txt", "abc");
  // FNV-1a of "abc" (a published test value).
  const TableDigest d{3, 0xe71fa2190541574bULL};
  EXPECT_FALSE(table_is_current("H2.txt", settings));  // no record
  std::string error;
  ASSERT_TRUE(write_settings("H2.txt", settings, d, error)) << error;
  EXPECT_EQ(testsupport::read_file("H2.txt.settings"),
            settings + "bytes 3\nfnv1a64 e71fa2190541574b\n");
  EXPECT_TRUE(table_is_current("H2.txt", settings));
  EXPECT_FALSE(table_is_current("H2.txt", settings + "bias 0.9\n"));
  // The new content is also 3 bytes long, so only the hash can tell it from the old.
  testsupport::write_file("H2.txt", "abd");
  EXPECT_FALSE(table_is_current("H2.txt", settings));
  std::filesystem::remove("H2.txt");
  EXPECT_FALSE(table_is_current("H2.txt", settings));
}

TEST(FloatText, ShortestTextThatReadsBack) {
  EXPECT_EQ(float_text(0.95f), "0.95");
  EXPECT_EQ(float_text(1.0f), "1");
  // Six digits, 0.333333, would read back as a different float; this value needs eight.
  EXPECT_EQ(float_text(1.0f / 3), "0.33333334");
  EXPECT_EQ(float_text(2.5e-7f), "2.5e-07");
}

}  // namespace
