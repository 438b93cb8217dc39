// mismatch run as a program on faults found by fault injection: files
// whose last line has no line end, messages that carry the system's
// reason, samples taufit cannot take.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

using testsupport::read_file;
using testsupport::run_program;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::write_file;

bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

void write_gzip(const std::string& path, const std::string& text) {
  gzFile out = gzopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(gzwrite(out, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
  ASSERT_EQ(gzclose(out), Z_OK);
}

// The same three sequences in every format, each written twice: with a
// line end after its last line and without (as many scripts write).  Both
// must read alike: NCL's FASTA reader refused the second.
struct FormatCase {
  const char* file;
  std::string text;  // ends with a line end, removed for the second file
  bool gzip;
};

TEST(MismatchLastLine, EveryFormatReadsALastLineWithoutItsLineEnd) {
  const std::string rows[3] = {"ACGTACGTAA", "ACGTACGTTA", "ACGAACGTAA"};
  const std::string fasta = ">a\n" + rows[0] + "\n>b\n" + rows[1] + "\n>c\n" + rows[2] + "\n";
  const FormatCase cases[] = {
      {"s.fa", fasta, false},
      {"s.fa.gz", fasta, true},
      {"crlf.fa", ">a\r\n" + rows[0] + "\r\n>b\r\n" + rows[1] + "\r\n>c\r\n" + rows[2] + "\r\n", false},
      {"s.phy", "3 10\na " + rows[0] + "\nb " + rows[1] + "\nc " + rows[2] + "\n", false},
      {"s.nex",
       "#NEXUS\nBEGIN DATA;\nDIMENSIONS NTAX=3 NCHAR=10;\nFORMAT DATATYPE=DNA;\nMATRIX\na " + rows[0] +
           "\nb " + rows[1] + "\nc " + rows[2] + "\n;\nEND;\n",
       false},
      {"s.aln", "CLUSTAL W\n\na " + rows[0] + "\nb " + rows[1] + "\nc " + rows[2] + "\n", false},
  };
  for (const FormatCase& c : cases) {
    std::string outputs[2];
    int status[2] = {0, 0};
    for (int cut = 0; cut < 2; ++cut) {
      SCOPED_TRACE(std::string(c.file) + (cut ? " without its last line end" : " as written"));
      std::string text = c.text;
      if (cut) {
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      }
      TempDir dir;
      if (c.gzip)
        write_gzip(dir.file(c.file), text);
      else
        write_file(dir.file(c.file), text);
      write_file(dir.file("groups.txt"), cut ? "a\tone\nb\tone\nc\ttwo" : "a\tone\nb\tone\nc\ttwo\n");
      const RunResult r =
          run_program(MISMATCH_BIN, {"--seed", "1", "--groups", "groups.txt", c.file}, "", dir.path(), 60);
      ASSERT_FALSE(r.timed_out);
      status[cut] = r.exit_status;  // 3: a group too small for a taufit input, in both
      EXPECT_TRUE(contains(r.out, std::string(c.file) + ": 3 sequences, 10 columns")) << r.out << r.err;
      std::string base = c.file;
      base = base.substr(0, base.find('.'));
      outputs[cut] = read_file(dir.file(base + "_one_mismatch.xl")) + read_file(dir.file(base + "_two_mismatch.xl"));
      EXPECT_FALSE(outputs[cut].empty());
    }
    EXPECT_EQ(outputs[0], outputs[1]) << c.file;
    EXPECT_EQ(status[0], status[1]) << c.file;
  }
}

// An output folder that cannot be made: the message gives the reason of
// the creation.  The reason of the check after it ("No such file or
// directory") was given for a read-only parent folder.  Root may write
// into any folder: the run is then made as the user nobody.
TEST(MismatchMessages, AnOutputFolderThatCannotBeMadeSaysWhy) {
  struct Case {
    const char* out_dir;
    const char* reason;
  } cases[] = {
      {"read-only/sub", "Permission denied"},
      {"a-file", "Not a directory"},
      {"a-file/sub", "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out_dir);
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    write_file(dir.file("s.fa"), ">a\nACGTACGTAA\n>b\nACGTACGTTA\n>c\nACGAACGTAA\n");
    write_file(dir.file("a-file"), "");
    ASSERT_EQ(mkdir(dir.file("read-only").c_str(), 0555), 0);
    std::vector<std::string> args = {"--seed", "1", "-o", c.out_dir, "s.fa"};
    std::string program = MISMATCH_BIN;
    if (geteuid() == 0) {
      args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", program});
      program = "/usr/bin/setpriv";
    }
    const RunResult r = run_program(program, args, "", dir.path(), 60);
    EXPECT_EQ(r.exit_status, 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, std::string("mismatch: ") + c.out_dir +
                                    ": cannot create the output directory: " + c.reason + "\n"))
        << r.err;
  }
}

// Group names a spreadsheet would run as formulas: each TSV the run writes
// shows them with a leading apostrophe (whole numbers as they are).  They
// landed unchanged in the groups table and the pairwise table.
TEST(MismatchTsv, CellsThatASpreadsheetWouldRunAreWrittenAsText) {
  TempDir dir;
  const std::string names[] = {"=cmd", "+sum", "-minus", "@at", "-1", "plain"};
  const std::string expected[] = {"'=cmd", "'+sum", "'-minus", "'@at", "-1", "plain"};
  std::string fasta, groups;
  const char* bases[] = {"ACGTACGTAA", "ACGTACGTTA", "ACGAACGTAA", "TCGTACGTAA", "ACGTTCGTAC"};
  for (int g = 0; g < 6; ++g)
    for (int i = 0; i < 5; ++i) {
      const std::string name = "s" + std::to_string(g) + "_" + std::to_string(i);
      fasta += ">" + name + "\n" + bases[(g + i) % 5] + "\n";
      groups += name + "\t" + names[g] + "\n";
    }
  write_file(dir.file("s.fa"), fasta);
  write_file(dir.file("groups.txt"), groups);
  const RunResult r = run_program(
      MISMATCH_BIN, {"--seed", "1", "--simulations", "10", "--amova", "--groups", "groups.txt", "s.fa"}, "",
      dir.path(), 120);
  ASSERT_FALSE(r.timed_out);
  const std::string table = read_file(dir.file("s_groups.tsv"));
  const std::string pairwise = read_file(dir.file("s_pairwise.tsv"));
  ASSERT_FALSE(table.empty()) << r.out << r.err;
  for (int g = 0; g < 6; ++g) {
    EXPECT_TRUE(contains(table, "\n" + expected[g] + "\t")) << expected[g] << "\n" << table;
    EXPECT_TRUE(contains(pairwise, expected[g] + "\t")) << expected[g] << "\n" << pairwise;
  }
  for (const std::string& text : {table, pairwise})
    for (const char* raw : {"\n=cmd", "\n+sum", "\n-minus", "\n@at", "\t=cmd", "\t+sum", "\t-minus", "\t@at"})
      EXPECT_FALSE(contains(text, raw)) << raw << "\n" << text;
}

}  // namespace
