// The direct FASTA reader against the alignment library reading the same
// sequences as PHYLIP, and the files it leaves to the general reader.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mismatch/fasta_direct.h"
#include "mismatch/mismatch.h"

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

}  // namespace
