// The direct FASTA reader against the alignment library reading the same
// sequences as PHYLIP, and the files it leaves to the general reader.

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

#include "mismatch/fasta_direct.h"
#include "mismatch/mismatch.h"
#include "tests/support/scoped.h"

namespace {

using mismatch::Alignment;

struct Case {
  const char* what;
  const char* fasta;
  const char* phylip;  // the same sequences, read by the library
};

// Bases, ambiguity codes, missing data and gaps in either case, blanks in the
// sequence lines, CR LF, a description after the name, a sequence over several
// lines, blank lines, U for T, and no line end after the last line.
const Case kCases[] = {
    {"bases and codes", ">s1\nACGTRYSWKMBDHVN?-\n>s2\nacgtryswkmbdhvn?-\n",
     "2 17\ns1 ACGTRYSWKMBDHVN?-\ns2 acgtryswkmbdhvn?-\n"},
    {"lines, blanks, description", ">s.1 from a cave\nAC GT\n\nA-GT\n>s_2\tx\n  ACGTACGA  \n",
     "2 8\ns.1 ACGTA-GT\ns_2 ACGTACGA\n"},
    {"CR LF", ">a\r\nACGT\r\n>b\r\nACGA\r\n", "2 4\na ACGT\nb ACGA\n"},
    {"RNA", ">a\nACGU\n>b\nACGA\n", "2 4\na ACGU\nb ACGA\n"},
    {"no last line end", ">a\nACGT\n>b\nACGA", "2 4\na ACGT\nb ACGA\n"},
};

TEST(FastaDirect, ReadsAsTheLibraryReadsTheSameSequences) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::string text = c.fasta;
    if (text.back() != '\n') text += '\n';  // as the general reader hands it on
    Alignment direct;
    ASSERT_TRUE(mismatch::read_fasta_direct(text, direct));
    const Alignment library =
        mismatch::parse_alignment(c.phylip, mismatch::Format::Phylip, "t.phy");
    EXPECT_EQ(direct.names, library.names);
    EXPECT_EQ(direct.rows, library.rows);
    EXPECT_EQ(direct.format, mismatch::Format::Fasta);
    // And through the whole reader, from its own text.
    const Alignment whole = mismatch::parse_alignment(c.fasta, mismatch::Format::Fasta, "t.fa");
    EXPECT_EQ(whole.names, library.names);
    EXPECT_EQ(whole.rows, library.rows);
  }
}

// What the library reads differently or refuses with its own message.
TEST(FastaDirect, LeavesOtherSymbolsAndLayoutsToTheGeneralReader) {
  const char* const others[] = {
      ">a\nACGX\n>b\nACGA\n",     // not an IUPAC code
      ">a\nAC.T\n>b\nACGA\n",     // a dot
      ">a\nACG1\n>b\nACGA\n",     // a digit
      ">a\nACGU\n>b\nACGT\n",     // T and U in one file
      ">a'1\nACGT\n>b\nACGA\n",   // a quote in a name
      ">a\nACGT\n  >b\nACGA\n",   // a header after blanks
      "x\n>a\nACGT\n>b\nACGA\n",  // text before the first header
      ">a\nACGT\n>b\nACG\n",      // unequal lengths
  };
  for (const char* text : others) {
    SCOPED_TRACE(text);
    Alignment a;
    EXPECT_FALSE(mismatch::read_fasta_direct(text, a));
  }
  // The general reader then answers as it always did: X read as by the
  // library in PHYLIP, T with U refused.
  const Alignment x =
      mismatch::parse_alignment(">a\nACGX\n>b\nACGA\n", mismatch::Format::Fasta, "t.fa");
  const Alignment x_phylip =
      mismatch::parse_alignment("2 4\na ACGX\nb ACGA\n", mismatch::Format::Phylip, "t.phy");
  EXPECT_EQ(x.rows, x_phylip.rows);
  EXPECT_THROW(mismatch::parse_alignment(">a\nACGU\n>b\nACGT\n", mismatch::Format::Fasta, "t.fa"),
               mismatch::InputError);
}

// The file reader (a piece at a time, plain or gzip) reads each file as the
// whole text is read, or leaves it to the general reader: the same
// alignment or the same message, for every layout, check and fault.
std::string outcome(const std::function<Alignment()>& read) {
  try {
    const Alignment a = read();
    std::string s = "format " + mismatch::format_name(a.format) + "\n";
    for (std::size_t i = 0; i < a.names.size(); ++i) {
      s += a.names[i] + " ";
      for (std::uint8_t c : a.rows[i]) s += static_cast<char>('0' + c);
      s += "\n";
    }
    return s;
  } catch (const mismatch::InputError& e) {
    return std::string("error ") + e.what();
  }
}

TEST(FastaDirect, FileReadAsTheWholeText) {
  // Lines longer than the reader's piece of the file, and many lines across
  // its pieces' ends.
  std::string long_lines, many_lines;
  for (int s = 0; s < 3; ++s) {
    long_lines += ">long" + std::to_string(s) + " d\n";
    for (int i = 0; i < (3 << 20); ++i) long_lines += "ACGTN-"[(i * 7 + s * (i % 5 == 0)) % 6];
    long_lines += "\n";
  }
  for (int s = 0; s < 3000; ++s) {
    many_lines += ">m" + std::to_string(s) + "\r\n";
    for (int l = 0; l < 7; ++l) many_lines += std::string("ACGTacgt ryN?-\t").substr((s + l) % 5, 9) + "\r\n";
  }
  // Over 8 MB, read in two halves on two threads: many records; a label
  // in both halves (case aside), which the general reader refuses.
  std::string big, big_twice;
  for (int s = 0; s < 1500; ++s) {
    big += ">b" + std::to_string(s) + (s % 7 == 0 ? " some description\r\n" : "\r\n");
    for (int l = 0; l < 100; ++l) big += std::string("ACGTacgt ryN?-\tAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA").substr((s + l) % 5, 60) + "\n";
  }
  big_twice = ">Twice\n" + std::string(5 << 20, 'A') + "\n>other\n" + std::string(5 << 20, 'C') +
              "\n>tWICE\n" + std::string(5 << 20, 'G');
  std::vector<std::string> texts = {long_lines, many_lines, big, big_twice};
  for (const Case& c : kCases) texts.push_back(c.fasta);
  for (const char* t : {
           ">a\nACGX\n>b\nACGA\n", ">a\nACGU\n>b\nACGT\n", ">a'1\nACGT\n>b\nACGA\n",
           ">a\nACGT\n  >b\nACGA\n", "x\n>a\nACGT\n>b\nACGA\n", ">a\nACGT\n>b\nACG\n",
           ">a\nACGT\n>a\nACGA\n",               // a name twice
           ">Ab x\nACGT\n>aB x\nACGA\n",         // labels differing in case only
           ">a x\nACGT\n>a y\nACGA\n",           // names alike, labels not
           ">a\nACGT\n>b\n\n>c\nACGA\n",        // a sequence without sites
           ">a\nAC\xe9T\n>b\nACGA\n",            // a byte above 127
           ">a \xe9\nACGT\n>b\nACGA\n",          // ... in a description
           ">a\nACGT\n>b\nAC\rGA\n",             // a carriage return alone
           ">a\nACGT\n>b\nAC\vGA\n",             // a vertical tab
           "\xEF\xBB\xBF>a\nACGT\n>b\nACGA\n",  // a byte-order mark
           "", "  \n\n", ">\nACGT\n", "\n\n>a\nACGT\n>b\nACGA\n",
           "#NEXUS\nBEGIN DATA;\nDIMENSIONS NTAX=2 NCHAR=2;\nFORMAT DATATYPE=DNA;\nMATRIX\na AC\nb AG\n;\nEND;\n",
       })
    texts.push_back(t);
  testsupport::TempDir dir;
  int direct_read = 0;
  for (std::size_t k = 0; k < texts.size(); ++k) {
    const std::string& text = texts[k];
    SCOPED_TRACE(k < 4 ? "long, many or big lines" : text);
    const std::string plain = dir.file("t" + std::to_string(k) + ".fa");
    const std::string packed = plain + ".gz";
    testsupport::write_file(plain, text);
    gzFile gz = gzopen(packed.c_str(), "wb1");
    ASSERT_NE(gz, nullptr);
    if (!text.empty()) {
      ASSERT_EQ(gzwrite(gz, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
    }
    ASSERT_EQ(gzclose(gz), Z_OK);
    for (mismatch::Format f : {mismatch::Format::Detect, mismatch::Format::Fasta}) {
      const std::string expected =
          outcome([&] { return mismatch::parse_alignment(text, f, plain); });
      EXPECT_EQ(outcome([&] { return mismatch::read_alignment(plain, f); }), expected);
      EXPECT_EQ(outcome([&] { return mismatch::read_alignment(plain, f, mismatch::kDefaultMaxInputBytes, 2); }),
                expected);
      // The same message names the gzip file.
      const std::string expected_gz =
          outcome([&] { return mismatch::parse_alignment(text, f, packed); });
      EXPECT_EQ(outcome([&] { return mismatch::read_alignment(packed, f); }), expected_gz);
    }
    Alignment a;
    direct_read += mismatch::read_fasta_file_direct(plain, mismatch::kDefaultMaxInputBytes, a);
    // Over the size limit: left to the general reader, which refuses it.
    if (text.size() > 8) {
      EXPECT_FALSE(mismatch::read_fasta_file_direct(plain, text.size() - 1, a));
      EXPECT_FALSE(mismatch::read_fasta_file_direct(packed, text.size() - 1, a));
    }
  }
  // The long and big texts (not the one with a label twice), the five
  // cases and the two that differ only in descriptions or have blank lines
  // first are read directly.
  EXPECT_EQ(direct_read, 3 + 5 + 2);
  Alignment halves;
  EXPECT_TRUE(mismatch::read_fasta_file_direct(dir.file("t2.fa"), mismatch::kDefaultMaxInputBytes, halves, 2));
  EXPECT_EQ(halves.rows.size(), 1500u);
}

}  // namespace
