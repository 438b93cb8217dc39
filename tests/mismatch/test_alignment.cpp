/*
 * Checks that one alignment laid out as FASTA, PHYLIP, NEXUS or Clustal is read into the same
 * coded rows, and that unreadable input ends in an InputError with the expected wording. Two
 * tables drive most of it: one pairs texts with the format and names they must yield, the other
 * pairs faulty texts with their messages. Rows are turned back into letters before they are
 * compared, so a failure prints bases rather than codes. The tables go straight to
 * parse_alignment; the gzip and file-fault tests use a temporary directory and go through
 * read_alignment.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <string>
#include <vector>

#include "mismatch/mismatch.h"
#include "tests/support/run_program.h"

using mismatch::Alignment;
using mismatch::Format;
using mismatch::InputError;
using mismatch::parse_alignment;
using mismatch::read_alignment;

namespace {

// A row as text: bases, '-' for a gap, 'N' for missing data.
std::string row_text(const std::vector<std::uint8_t>& row) {
  std::string s;
  // The code is the index into the literal: 0 to 3 are A, C, G, T, 4 is the gap and 5 missing
  // data, so {0, 1, 4, 3, 0} gives "AC-TA". Codes must stay below 6, since nothing checks the
  // range here.
  for (std::uint8_t c : row) s += "ACGT-N"[c];
  return s;
}

std::vector<std::string> rows_text(const Alignment& a) {
  std::vector<std::string> out;
  for (const auto& r : a.rows) out.push_back(row_text(r));
  return out;
}

// One small alignment with a gap, an ambiguity code and missing data,
// written in every format and its variants.
const std::vector<std::string> kNames = {"s1", "s2", "s3", "s4"};
// The N's in the last row stand for whatever a case writes there: R, Y, N, ?, a declared missing
// symbol such as X, or the set (AG) must all come back as missing data.
const std::vector<std::string> kRows = {"ACGTA", "ACGTT", "AC-TA", "NCGTN"};

// A case that leaves out the last member gets kNames. That default is copied while kFormatCases is
// being built, so kNames has to stay defined above the table.
struct FormatCase {
  const char* what;
  Format given;       // Detect or forced
  Format read_as;     // what the reader reports
  std::string text;
  std::vector<std::string> names = kNames;
};

// A strict PHYLIP name fills ten columns: "s1" plus eight spaces, or "s1xxxxxxxx" with the bases
// right behind it. The padded text would also fit the relaxed layout, which is why that case
// forces its format. With MATCHCHAR a dot repeats the first row's base, so "....T" under ACGTA is
// ACGTT.
const FormatCase kFormatCases[] = {
    {"FASTA, lower case, lines broken, descriptions", Format::Detect, Format::Fasta,
     ">s1 first\nACG\nTA\n>s2\nacgtt\n>s3\nAC-TA\n>s4\nRCGTN\n"},
    {"FASTA with U for T, CRLF line ends", Format::Detect, Format::Fasta,
     ">s1\r\nACGUA\r\n>s2\r\nACGUU\r\n>s3\r\nAC-UA\r\n>s4\r\nYCGU?\r\n"},
    {"relaxed sequential PHYLIP", Format::Detect, Format::Phylip,
     "4 5\ns1 ACGTA\ns2 ACGTT\ns3 AC-TA\ns4 NCGTN\n"},
    {"relaxed interleaved PHYLIP", Format::Detect, Format::PhylipInterleaved,
     "4 5\ns1 ACG\ns2 ACG\ns3 AC-\ns4 NCG\n\nTA\nTT\nTA\nTN\n"},
    {"strict sequential PHYLIP (forced)", Format::PhylipStrict, Format::PhylipStrict,
     " 4 5\ns1        ACGTA\ns2        ACGTT\ns3        AC-TA\ns4        NCGTN\n"},
    {"strict interleaved PHYLIP, names touching the data", Format::Detect,
     Format::PhylipStrictInterleaved,
     "4 5\ns1xxxxxxxxACG\ns2xxxxxxxxACG\ns3xxxxxxxxAC-\ns4xxxxxxxxNCG\n\nTA\nTT\nTA\nTN\n",
     {"s1xxxxxxxx", "s2xxxxxxxx", "s3xxxxxxxx", "s4xxxxxxxx"}},
    {"NEXUS DATA block with MATCHCHAR, GAP and MISSING of its own", Format::Detect, Format::Nexus,
     "#NEXUS\nBEGIN DATA;\n DIMENSIONS NTAX=4 NCHAR=5;\n"
     " FORMAT DATATYPE=DNA MISSING=X GAP=~ MATCHCHAR=.;\n"
     " MATRIX\n s1 ACGTA\n s2 ....T\n s3 ..~..\n s4 R...X\n;\nEND;\n"},
    {"NEXUS TAXA and interleaved CHARACTERS block", Format::Detect, Format::Nexus,
     "#NEXUS\n[comment]\nBEGIN TAXA;\n DIMENSIONS NTAX=4;\n TAXLABELS s1 s2 s3 s4;\nEND;\n"
     "BEGIN CHARACTERS;\n DIMENSIONS NCHAR=5;\n FORMAT DATATYPE=DNA GAP=- MISSING=? INTERLEAVE;\n"
     " MATRIX\n s1 ACG\n s2 ACG\n s3 AC-\n s4 ?CG\n\n s1 TA\n s2 TT\n s3 TA\n s4 T(AG)\n;\nEND;\n"},
    {"Clustal, later blocks naming the rows in other case", Format::Detect, Format::Clustal,
     "CLUSTAL\n\ns1 ACG\ns2 ACG\ns3 AC-\ns4 NCG\n\nS1 TA\nS2 TT\nS3 TA\nS4 TN\n"},
    {"Clustal, blocks parted by a conservation line alone", Format::Detect, Format::Clustal,
     "CLUSTAL\n\ns1 ACG\ns2 ACG\ns3 AC-\ns4 NCG\n    **\ns1 TA\ns2 TT\ns3 TA\ns4 TN\n"},
    {"Clustal with a consensus line", Format::Detect, Format::Clustal,
     "CLUSTAL W (1.83) multiple sequence alignment\n\n\n"
     "s1      ACG\ns2      ACG\ns3      AC-\ns4      NCG\n        **\n\n"
     "s1      TA\ns2      TT\ns3      TA\ns4      TN\n        * \n"},
};

TEST(ReadAlignment, EveryFormatGivesTheSameRows) {
  for (const FormatCase& c : kFormatCases) {
    SCOPED_TRACE(c.what);
    const Alignment a = parse_alignment(c.text, c.given, "t");
    EXPECT_EQ(a.format, c.read_as);
    EXPECT_EQ(a.names, c.names);
    EXPECT_EQ(rows_text(a), kRows);
  }
}

TEST(ReadAlignment, FormatNamesRoundTrip) {
  for (Format f : {Format::Fasta, Format::Phylip, Format::PhylipInterleaved, Format::PhylipStrict,
                   Format::PhylipStrictInterleaved, Format::Nexus, Format::Clustal}) {
    // Starts as Detect, a value missing from the list above, so a parse that returned true without
    // setting it would fail the comparison.
    Format back = Format::Detect;
    ASSERT_TRUE(mismatch::parse_format(mismatch::format_name(f), back)) << mismatch::format_name(f);
    EXPECT_EQ(back, f);
  }
  Format unused;
  EXPECT_FALSE(mismatch::parse_format("genbank", unused));
}

// Compares rows only, against kRows, so the first format case must remain one that yields them.
TEST(ReadAlignment, GzipAndPlainFilesReadAlike) {
  testsupport::TempDir dir;
  const std::string text = kFormatCases[0].text;
  testsupport::write_file(dir.file("a.fasta"), text);
  gzFile gz = gzopen(dir.file("a.fasta.gz").c_str(), "wb");
  ASSERT_NE(gz, nullptr);
  ASSERT_EQ(gzwrite(gz, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
  // Closing writes out the buffered data and the gzip trailer, so it has to come before the file
  // is read.
  ASSERT_EQ(gzclose(gz), Z_OK);
  EXPECT_EQ(rows_text(read_alignment(dir.file("a.fasta"), Format::Detect)), kRows);
  EXPECT_EQ(rows_text(read_alignment(dir.file("a.fasta.gz"), Format::Detect)), kRows);
}

// Only InputError is caught; another exception type escapes and fails the test. "(no error)"
// matches no expected start, so a faulty text that is accepted fails too.
std::string message_of(const std::string& text, Format f) {
  try {
    parse_alignment(text, f, "t.aln");
  } catch (const InputError& e) {
    return e.what();
  }
  return "(no error)";
}

// The messages written here come whole; those of NCL are checked for their
// start (file, format, line) and the part that tells what was wrong.
struct ErrorCase {
  const char* what;
  std::string text;
  Format format;
  std::string start;  // the message starts with this
  // Left empty, it means that start is the whole message, and the test then asks for equality.
  std::string part;   // and holds this
};

const ErrorCase kErrorCases[] = {
    {"empty file", "\n \n", Format::Detect, "t.aln: the file is empty; expected an alignment", ""},
    {"unknown format", "\nhello\n", Format::Detect,
     "t.aln, line 2: cannot tell the format; expected '>' (FASTA), '#NEXUS', 'CLUSTAL' or a PHYLIP "
     "first line with the numbers of sequences and sites (or give --format)",
     ""},
    {"unequal lengths in FASTA", ">a\nACGT\n>b\nACG\n", Format::Detect,
     "t.aln: cannot read as FASTA, line 3: sequences of unequal length: 'a' has 4 sites, 'b' has 3; "
     "expected aligned sequences of one length",
     ""},
    {"a character that is no base", ">a\nACGT\n>b\nACJT\n", Format::Detect,
     "t.aln: cannot read as FASTA, line 4: ", "\"J\""},
    {"T and U in one file", ">a\nACGU\n>b\nACGT\n", Format::Detect,
     "t.aln: cannot read as FASTA, line 4: ",
     "\"T\" found when reading character 3 for taxon b (read as RNA because of a U; a file holds "
     "either T or U)"},
    {"PHYLIP with fewer sequences than announced", "3 4\na ACGT\nb ACGA\n", Format::Detect,
     "t.aln: cannot read as relaxed sequential PHYLIP, line 4: ",
     "Expecting data for 3 taxa, but only found data for 2 (no PHYLIP variant reads the file; this "
     "one read furthest; --format chooses one)"},
    {"PHYLIP row too short, forced", "2 4\na ACGT\nb ACG\n", Format::Phylip,
     "t.aln: cannot read as relaxed sequential PHYLIP, line 3: sequence 'b' has 3 sites; expected 4 "
     "as the other sequences",
     ""},
    {"NEXUS without a data block", "#NEXUS\nBEGIN TAXA;\nDIMENSIONS NTAX=1;\nTAXLABELS a;\nEND;\n",
     Format::Detect,
     "t.aln: cannot read as NEXUS: no DATA or CHARACTERS block found; expected one with the sequences",
     ""},
    {"NEXUS gap symbol other than the one declared",
     "#NEXUS\nBEGIN DATA;\nDIMENSIONS NTAX=2 NCHAR=3;\nFORMAT DATATYPE=DNA GAP=~;\nMATRIX\na ACG\nb A-G\n;\nEND;\n",
     Format::Detect, "t.aln: cannot read as NEXUS, line 7: ", "\"-\""},
    {"NEXUS with standard data",
     "#NEXUS\nBEGIN DATA;\nDIMENSIONS NTAX=2 NCHAR=2;\nFORMAT DATATYPE=STANDARD;\nMATRIX\na 01\nb 11\n;\nEND;\n",
     Format::Detect,
     "t.aln: cannot read as NEXUS: the matrix does not hold nucleotides; expected DATATYPE=DNA, RNA or "
     "NUCLEOTIDE",
     ""},
    {"Clustal without its header", "a  ACGT\nb  ACGA\n", Format::Clustal,
     "t.aln: cannot read as Clustal, line 1: ", "CLUSTAL"},
};

TEST(ReadAlignment, FaultsNameFileLineAndWhatWasExpected) {
  for (const ErrorCase& c : kErrorCases) {
    SCOPED_TRACE(c.what);
    const std::string msg = message_of(c.text, c.format);
    // substr stops at the end of a shorter message, so a message cut short fails the comparison
    // instead of throwing.
    EXPECT_EQ(msg.substr(0, c.start.size()), c.start) << msg;
    if (c.part.empty()) {
      EXPECT_EQ(msg, c.start);
    } else {
      EXPECT_NE(msg.find(c.part), std::string::npos) << msg;
    }
  }
}

TEST(ReadAlignment, FileFaults) {
  testsupport::TempDir dir;
  // Does for a path what message_of does for a text.
  auto message = [](const std::string& path) -> std::string {
    try {
      read_alignment(path, Format::Detect);
    } catch (const InputError& e) {
      return e.what();
    }
    return "(no error)";
  };
  EXPECT_EQ(message(dir.file("none.fa")), dir.file("none.fa") + ": cannot open: No such file or directory");
  // Linux lets a directory be opened for reading, so a failed open alone would not catch this
  // case.
  EXPECT_EQ(message(dir.path()), dir.path() + ": is a directory; expected an alignment file");

  // A gzip file cut short: what it held must not pass for the whole file.
  const std::string text = std::string(">a\n") + std::string(5000, 'A') + "\n>b\n" + std::string(5000, 'C') + "\n";
  gzFile gz = gzopen(dir.file("cut.gz").c_str(), "wb");
  ASSERT_NE(gz, nullptr);
  gzwrite(gz, text.data(), static_cast<unsigned>(text.size()));
  gzclose(gz);
  const std::string whole = testsupport::read_file(dir.file("cut.gz"));
  // Half the bytes keep the gzip header, so the file is still taken as compressed, but lose the
  // end of the data and the trailer with its checksum and length.
  testsupport::write_file(dir.file("cut.gz"), whole.substr(0, whole.size() / 2));
  const std::string msg = message(dir.file("cut.gz"));
  // 15 is the length of ": cannot read: "; the reason that follows is left unchecked.
  EXPECT_EQ(msg.substr(0, dir.file("cut.gz").size() + 15), dir.file("cut.gz") + ": cannot read: ") << msg;
}

}  // namespace
