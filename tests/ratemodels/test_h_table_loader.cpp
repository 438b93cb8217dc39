// Loading H tables: a good file, the prefix, and every malformed variant,
// which must be refused with a message (returned, never printed) and never
// read outside the table.

#include "taufit/ratemodels/h_table_loader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <sstream>
#include <string>
#include <utility>

#include "tests/support/run_program.h"
#include "tests/support/scoped.h"

namespace {

class HTable : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.entered()); }
  void TearDown() override { ASSERT_TRUE(dir_.restore()); }
  // Loads a table; the loader prints nothing, its message is kept for
  // message().
  template <typename... Args>
  status load(Ex_HNum& t, Args&&... args) {
    status s = load_h_table(t, std::forward<Args>(args)...);
    EXPECT_EQ(console_.take(), "");
    // Every load says its kind: a table that is not there, or one that is
    // there and cannot be used.
    const status_kind kind = s.ok ? status_kind::ok
                             : s.message.rfind("Hn input data file not found", 0) == 0
                                 ? status_kind::missing_file
                                 : status_kind::bad_input;
    EXPECT_EQ(s.kind, kind) << s.message;
    message_ = s.message;
    return s;
  }
  // The message of the last load ("" for a table loaded).
  std::string message() {
    std::string m;
    m.swap(message_);
    return m;
  }

  testsupport::InTempDir dir_;
  testsupport::CoutCapture console_;
  std::string message_;
};

// A table in the generator's layout: value (d, h) = d + h / 1000.
std::string table_text(int R, int C, const std::string& sep = "* nb diffs:") {
  std::ostringstream out;
  out << R << "\n" << C << "\n";
  for (int d = 0; d <= R; ++d) {
    for (int h = 0; h < C; ++h) out << d + h / 1000.0 << "\n";
    out << sep << d << "\n";
  }
  return out.str();
}

TEST_F(HTable, GoodClassTable) {
  testsupport::write_file("H2.txt", table_text(2, 5));
  Ex_HNum t;
  ASSERT_TRUE(load(t, 2, "").ok);
  EXPECT_EQ(message(), "");
  EXPECT_EQ(t.n_sites, 2);
  EXPECT_EQ(t.last_diff, 2);
  EXPECT_EQ(t.n_hits, 5);
  EXPECT_EQ(t.dim, 7);
  ASSERT_NE(t.table, nullptr);
  EXPECT_EQ(t.table[0][0], 0.0f);
  EXPECT_EQ(t.table[2][4], 2.004f);
  EXPECT_EQ(t.table[1][3], 1.003f);
  t.release();
  EXPECT_EQ(t.table, nullptr);
  t.release();
}

TEST_F(HTable, DimIsLargerSizePlusTwo) {
  testsupport::write_file("H3.txt", table_text(3, 1));
  testsupport::write_file("wide.txt", table_text(1, 12));
  Ex_HNum a, b;
  ASSERT_TRUE(load(a, 3, "").ok);
  EXPECT_EQ(a.dim, 5);
  ASSERT_TRUE(load(b, "wide.txt", "").ok);
  EXPECT_EQ(b.dim, 14);
  EXPECT_EQ(b.table[1][11], 1.011f);
  // A second load into a filled table replaces it.
  ASSERT_TRUE(load(b, 3, "").ok);
  EXPECT_EQ(b.dim, 5);
}

// Tables of more than 959 sites stop at row min(sites, C - 1); the loader
// reads that many rows and still takes the sites as the class size.  Up to
// 959 sites every row is there, whatever C.
TEST_F(HTable, LongTablesStopAtTheLastReachableRow) {
  std::string long_text = table_text(9, 10);
  long_text.replace(0, 1, "16569");  // the header's sites; rows 0 .. 9 as written
  testsupport::write_file("H16569.txt", long_text);
  Ex_HNum t;
  ASSERT_TRUE(load(t, 16569, "", h_table_needs{16569, 10, true}).ok) << message();
  EXPECT_EQ(t.last_diff, 9);
  EXPECT_EQ(t.n_hits, 10);
  EXPECT_EQ(t.dim, 12);
  EXPECT_EQ(t.table[9][9], 9.009f);
  // Rows asked for as rows (the n-rate model's classes) must be there.
  EXPECT_FALSE(load(t, "H16569.txt", "", h_table_needs{10, 1}).ok);
  const std::string too_small = message();
  EXPECT_NE(too_small.find("too small for the model"), std::string::npos) << too_small;
  EXPECT_TRUE(load(t, "H16569.txt", "", h_table_needs{9, 1}).ok);
  // One row too few for the rule: the separator of row 9 is not found.
  std::string short_of_a_row = table_text(8, 10);
  short_of_a_row.replace(0, 1, "16569");
  testsupport::write_file("H16569.txt", short_of_a_row);
  EXPECT_FALSE(load(t, 16569, "").ok);
  // 959 sites and 10 columns: all 960 rows are read, as always.
  testsupport::write_file("H959.txt", table_text(959, 10));
  ASSERT_TRUE(load(t, 959, "").ok);
  EXPECT_EQ(t.last_diff, 959);
  // More sites than the longest table: refused as before.
  std::string too_long = table_text(9, 10);
  too_long.replace(0, 1, "20001");
  testsupport::write_file("H20001.txt", too_long);
  EXPECT_FALSE(load(t, 20001, "").ok);
}

TEST_F(HTable, ValuesBelowSinglePrecisionAndCrLf) {
  testsupport::write_file("tiny.txt",
                          "0\r\n3\r\n1\r\n1e-50\r\n1e-40\r\n* nb diffs:0\r\n");
  Ex_HNum t;
  ASSERT_TRUE(load(t, "tiny.txt", "").ok);
  EXPECT_EQ(t.table[0][0], 1.0f);
  EXPECT_EQ(t.table[0][1], 0.0f);
  EXPECT_GT(t.table[0][2], 0.0f);
  EXPECT_LT(t.table[0][2], 1e-38f);
  // Values need not be one per line; nothing after the last separator is read.
  testsupport::write_file("H1.txt", "1 2\n0.5 0.25\n* 0\n0.75 1\n* 1\ngarbage\n");
  ASSERT_TRUE(load(t, 1, "").ok);
  EXPECT_EQ(t.table[1][1], 1.0f);
}

TEST_F(HTable, Prefix) {
  ASSERT_EQ(mkdir("tables", 0755), 0);
  testsupport::write_file("tables/H10.txt", table_text(10, 3));
  testsupport::write_file("tables/named.txt", table_text(1, 2));
  Ex_HNum t;
  EXPECT_TRUE(load(t, 10, "tables/").ok);
  EXPECT_TRUE(load(t, "named.txt", "tables/").ok);
  EXPECT_FALSE(load(t, 10, "").ok);
  EXPECT_EQ(message(), "Hn input data file not found for n=10\n");
  EXPECT_FALSE(load(t, "named.txt", "").ok);
  EXPECT_EQ(message(), "Hn input data file not found: named.txt\n");
  EXPECT_EQ(t.table, nullptr);
}

struct BadCase {
  std::string name;
  std::string text;
  std::string class_message;  // for H7.txt, n = 7
  bool allocated;             // rows read so far stay in the table
};

TEST_F(HTable, MalformedFilesAreRefused) {
  std::string short_row = table_text(1, 4);
  short_row.erase(short_row.find("1.003\n"), 6);
  std::string text_value = table_text(1, 4);
  text_value.replace(text_value.find("1.002"), 5, "abc");
  std::string no_last_separator = table_text(1, 4);
  no_last_separator.erase(no_last_separator.rfind("*"));
  std::string mid_row = table_text(1, 4);
  mid_row.erase(mid_row.find("1.001"));
  const std::string separator = "Hn: matrix line separator not found in H7.txt\n";
  const BadCase cases[] = {
      {"negative rows", table_text(1, 4).replace(0, 1, "-1"),
       "Hn: bad matrix size in H7.txt (last row -1, 4 hit columns)\n", false},
      {"negative columns", "1\n-4\n", "Hn: bad matrix size in H7.txt (last row 1, -4 hit columns)\n",
       false},
      {"absurd size", "100000000\n100000000\n1\n",
       "Hn: bad matrix size in H7.txt (last row 100000000, 100000000 hit columns)\n", false},
      {"size beyond the file", "3000\n3000\n0\n* 0\n",
       "Hn: bad matrix size in H7.txt (last row 3000, 3000 hit columns)\n", false},
      {"size not a number", "x\n4\n", "Hn: unable to read the matrix size in H7.txt\n", false},
      {"size too large for int", "99999999999999999999\n4\n",
       "Hn: unable to read the matrix size in H7.txt\n", false},
      {"empty file", "", "Hn: unable to read the matrix size in H7.txt\n", false},
      {"short row", short_row, separator, true},
      {"text value", text_value, separator, true},
      {"infinite value", table_text(1, 4).replace(table_text(1, 4).find("1.002"), 5, "1e99"),
       separator, true},
      {"long separator", table_text(1, 4, "* nb diffs:         "), separator, true},
      {"no last separator", no_last_separator, separator, true},
      {"ends mid-row", mid_row, separator, true},
      {"long rest of line", table_text(1, 4).replace(table_text(1, 4).find("0.003\n"), 6,
                                                     "0.003 12345678901234567890\n"),
       separator, true},
  };
  for (const auto& c : cases) {
    testsupport::write_file("H7.txt", c.text);
    testsupport::write_file("named.txt", c.text);
    Ex_HNum t;
    EXPECT_FALSE(load(t, 7, "").ok) << c.name;
    EXPECT_EQ(message(), c.class_message) << c.name;
    EXPECT_EQ(t.table != nullptr, c.allocated) << c.name;
    EXPECT_FALSE(load(t, "named.txt", "").ok) << c.name;
    std::string named = c.class_message;
    auto pos = named.find("H7.txt");
    if (pos != std::string::npos) named.replace(pos, 6, "named.txt");
    EXPECT_EQ(message(), named) << c.name;
  }
}

TEST_F(HTable, SeparatorLineLengthLimit) {
  // The separator line is read into a 20-character buffer: 19 characters
  // fit, 20 do not.  table_text adds the row number (one digit here).
  const std::string fits = "*" + std::string(17, '-');  // 18 + 1 digit = 19
  const std::string too_long = fits + "-";                // 20
  testsupport::write_file("H1.txt", table_text(1, 3, fits));
  Ex_HNum t;
  EXPECT_TRUE(load(t, 1, "").ok);
  EXPECT_EQ(message(), "");
  testsupport::write_file("H1.txt", table_text(1, 3, too_long));
  EXPECT_FALSE(load(t, 1, "").ok);
  EXPECT_EQ(message(), "Hn: matrix line separator not found in H1.txt\n");
  // The same limit holds for what follows the last value of a row.
  std::string rest = table_text(1, 3);
  rest.replace(rest.find("0.002\n"), 6, "0.002" + std::string(19, ' ') + "\n");
  testsupport::write_file("H1.txt", rest);
  EXPECT_TRUE(load(t, 1, "").ok);
  rest.replace(rest.find("0.002 "), 5, "0.002 ");
  testsupport::write_file("H1.txt", rest);
  EXPECT_FALSE(load(t, 1, "").ok);
  message();
}

TEST_F(HTable, TooSmallForTheModel) {
  testsupport::write_file("H5.txt", table_text(5, 150));
  Ex_HNum t;
  EXPECT_TRUE(load(t, 5, "", h_table_needs{5, 150}).ok);
  message();
  EXPECT_FALSE(load(t, 5, "", h_table_needs{5, 200}).ok);
  EXPECT_EQ(t.table, nullptr);
  EXPECT_EQ(message(),
            "Hn: the matrix in H5.txt is too small for the model (last row 5, 150 hit columns; "
            "needs last row 5 and 200 hit columns)\n");
  EXPECT_FALSE(load(t, "H5.txt", "", h_table_needs{6, 1}).ok);
  EXPECT_EQ(message(),
            "Hn: the matrix in H5.txt is too small for the model (last row 5, 150 hit columns; "
            "needs last row 6 and 1 hit columns)\n");
}

TEST_F(HTable, GeneratorSizedFileLoads) {
  // n = 300: 301 rows of 360 values, dim 362.
  testsupport::write_file("Gam_H300.txt", table_text(300, 360));
  Ex_HNum t;
  ASSERT_TRUE(load(t, "Gam_H300.txt", "", h_table_needs{99, 1}).ok);
  EXPECT_EQ(t.dim, 362);
  EXPECT_EQ(t.table[300][359], 300.359f);
}

// Names that are not regular files: each is refused before anything is read,
// so a directory does not throw, and a FIFO or an endless device neither
// blocks nor fills the memory.
TEST_F(HTable, OnlyRegularFilesAreRead) {
  ASSERT_EQ(mkdir("H7.txt", 0755), 0);
  ASSERT_EQ(mkfifo("H8.txt", 0644), 0);
  ASSERT_EQ(symlink("/dev/zero", "H9.txt"), 0);
  const struct {
    int n;
    std::string path;
  } cases[] = {{7, "H7.txt"}, {8, "H8.txt"}, {9, "H9.txt"}};
  for (const auto& c : cases) {
    Ex_HNum t;
    EXPECT_FALSE(load(t, c.n, "").ok) << c.path;
    EXPECT_EQ(message(), "Hn: " + c.path + " is not a regular file\n");
    EXPECT_FALSE(load(t, c.path, "").ok) << c.path;
    EXPECT_EQ(message(), "Hn: " + c.path + " is not a regular file\n");
    EXPECT_EQ(t.table, nullptr);
  }
  Ex_HNum t;
  EXPECT_FALSE(load(t, "/dev/urandom", "").ok);
  EXPECT_EQ(message(), "Hn: /dev/urandom is not a regular file\n");
}

TEST_F(HTable, UnreadableFileIsNamedWithItsReason) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
  testsupport::write_file("H4.txt", table_text(1, 2));
  ASSERT_EQ(chmod("H4.txt", 0), 0);
  Ex_HNum t;
  EXPECT_FALSE(load(t, 4, "").ok);
  EXPECT_EQ(message(), "Hn: unable to open H4.txt (Permission denied)\n");
}

// A file may hold no more than its header's values could fill (64 bytes a
// value, two 21-byte line reads a row, 4096 bytes after the last row).
TEST_F(HTable, FileLongerThanItsHeaderIsRefused) {
  const std::string good = table_text(1, 2);
  const long long justified = 3 + 2 * (2 * 64 + 42) + 4096;  // "1\n2" read: 3 bytes
  const std::string fits = good + std::string(justified - good.size(), '\n');
  testsupport::write_file("H1.txt", fits);
  Ex_HNum t;
  EXPECT_TRUE(load(t, 1, "").ok);
  EXPECT_EQ(message(), "");
  testsupport::write_file("H1.txt", fits + "\n");
  EXPECT_FALSE(load(t, 1, "").ok);
  EXPECT_EQ(message(),
            "Hn: H1.txt is larger than a matrix of its size can be (last row 1, 2 hit columns)\n");
  EXPECT_EQ(t.table, nullptr);
  // Values padded with white space within the allowance still load.
  testsupport::write_file("H1.txt", "1 2\n" + std::string(50, ' ') + "0.5\n0.5\n*\n0.25 0.75\n*\n");
  EXPECT_TRUE(load(t, 1, "").ok);
  EXPECT_EQ(t.table[0][0], 0.5f);
  // A header far into the file is not a header.
  testsupport::write_file("H1.txt", std::string(600, '\n') + good);
  EXPECT_FALSE(load(t, 1, "").ok);
  EXPECT_EQ(message(), "Hn: unable to read the matrix size in H1.txt\n");
  // A word of 129 characters is no value.
  std::string long_word = good;
  long_word.replace(long_word.find("0.001"), 5, "0." + std::string(127, '1'));
  testsupport::write_file("H1.txt", long_word);
  EXPECT_FALSE(load(t, 1, "").ok);
  EXPECT_EQ(message(), "Hn: matrix line separator not found in H1.txt\n");
  long_word.erase(long_word.find("0.1") + 2, 1);  // 128 characters
  testsupport::write_file("H1.txt", long_word);
  EXPECT_TRUE(load(t, 1, "").ok);
  EXPECT_EQ(message(), "");
}

}  // namespace
