// mismatch on a sample whose pairs taufit cannot take: 65537 sequences give
// 2147516416 pairs, more than the 2147483647 that taufit's counts may sum
// to.  mismatch wrote the input with status 0 and only taufit refused it.
// (About 40 s: the pairs of 65537 sequences; labelled slow.)

#include <gtest/gtest.h>

#include <string>

#include "tests/support/run_program.h"

namespace {

using testsupport::file_exists;
using testsupport::run_program;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::write_file;

TEST(MismatchPairLimit, ASampleOfMorePairsThanTaufitTakesGetsNoInputFile) {
  TempDir dir;
  const char* haplotypes[] = {"ACGTAC", "ACGTAA", "ACCTAC", "TCGTAC", "ACGAAC"};
  std::string fasta;
  fasta.reserve(65537 * 16);
  for (int i = 0; i < 65537; ++i)
    fasta += ">s" + std::to_string(i) + "\n" + haplotypes[(i * 7 + i / 5) % 5] + "\n";
  write_file(dir.file("big.fa"), fasta);
  const RunResult r = run_program(
      MISMATCH_BIN, {"--seed", "1", "--simulations", "1", "--threads", "4", "--start", "1,0.5,50", "big.fa"},
      "", dir.path(), 600);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 3) << r.out << r.err;
  EXPECT_NE(r.out.find("  NOTE: no taufit input file: the sample's 2147516416 pairs are more than taufit "
                       "takes (its counts sum to at most 2147483647, the pairs of 65536 sequences): draw "
                       "fewer with --subsample N\n"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(file_exists(dir.file("big.txt")));
  EXPECT_TRUE(file_exists(dir.file("big_mismatch.xl")));
}

}  // namespace
