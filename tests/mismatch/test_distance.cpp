// Distances for the AMOVA: the number of differences on cases counted by
// hand, TN93 against ape's dist.dna (reference values made once, see
// tests/data/structure/make_tn93_reference.R).

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mismatch/distance.h"
#include "mismatch/mismatch.h"

using mismatch::AnalysisOptions;
using mismatch::DistanceKind;

namespace {

std::vector<std::size_t> all_rows(const mismatch::Alignment& a) {
  std::vector<std::size_t> m(a.rows.size());
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = i;
  return m;
}

// s1 ACGTAC-   s2 ACGTTCA   s3 -C-TAGA   s4 RCGTNCA   (R, N missing)
// gaps missing, pairwise: s1-s2 1 (site 5), s1-s3 1 (site 6), s1-s4 0,
//   s2-s3 2 (5, 6), s2-s4 0, s3-s4 1 (6);
// gaps a state (the leading gap of s3 and the trailing one of s1 are
//   missing data, the inner gap of s3 a state): s1-s3 +1 (site 3), s2-s3 +1,
//   s3-s4 +1;
// complete deletion (columns 2, 4 and 6 complete): s1-s3 1, s2-s3 1, s3-s4 1.
struct Case {
  const char* what;
  mismatch::GapMode gaps;
  mismatch::Deletion deletion;
  double d12, d13, d14, d23, d24, d34;
};

const Case kCases[] = {
    {"gaps missing, pairwise", mismatch::GapMode::Missing, mismatch::Deletion::Pairwise, 1, 1, 0, 2,
     0, 1},
    {"gaps a state", mismatch::GapMode::State, mismatch::Deletion::Pairwise, 1, 2, 0, 3, 0, 2},
    {"complete deletion", mismatch::GapMode::Missing, mismatch::Deletion::Complete, 0, 1, 0, 1, 0,
     1},
};

TEST(Distance, DifferencesCountedByHand) {
  const mismatch::Alignment a = mismatch::parse_alignment(
      ">s1\nACGTAC-\n>s2\nACGTTCA\n>s3\n-C-TAGA\n>s4\nRCGTNCA\n", mismatch::Format::Fasta, "t");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    AnalysisOptions o;
    o.gaps = c.gaps;
    o.deletion = c.deletion;
    o.threads = 3;
    const structure::DistanceMatrix m =
        mismatch::distance_matrix(a, all_rows(a), o, DistanceKind::Differences).matrix;
    const double want[4][4] = {{0, c.d12, c.d13, c.d14},
                               {c.d12, 0, c.d23, c.d24},
                               {c.d13, c.d23, 0, c.d34},
                               {c.d14, c.d24, c.d34, 0}};
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) EXPECT_EQ(m.at(i, j), want[i][j]) << i << " " << j;
  }
}

TEST(Distance, PairWithoutSharedSitesIsRefused) {
  const mismatch::Alignment a =
      mismatch::parse_alignment(">a\nAC--\n>b\n--GT\n>c\nACGT\n", mismatch::Format::Fasta, "t");
  try {
    mismatch::distance_matrix(a, all_rows(a), AnalysisOptions{}, DistanceKind::Differences);
    FAIL() << "no error";
  } catch (const mismatch::InputError& e) {
    EXPECT_STREQ(e.what(),
                 "sequences 'a' and 'b' share no site with data: no distance between them for the "
                 "AMOVA");
  }
}

TEST(Distance, Tn93AsApesDistDna) {
  const std::string dir = std::string(DATA_DIR) + "/structure/";
  const mismatch::Alignment a =
      mismatch::read_alignment(dir + "tn93_subset.fasta", mismatch::Format::Detect);
  std::map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < a.names.size(); ++i) index[a.names[i]] = i;
  AnalysisOptions o;
  o.threads = 2;
  const mismatch::Distances d = mismatch::distance_matrix(a, all_rows(a), o, DistanceKind::Tn93);
  std::ifstream in(dir + "tn93_ape.tsv");
  std::string line;
  std::size_t pairs = 0;
  while (std::getline(in, line)) {
    if (line.rfind("# base frequencies A C G T: ", 0) == 0) {
      std::istringstream f(line.substr(28));
      for (int k = 0; k < 4; ++k) {
        double v = 0;
        f >> v;
        EXPECT_NEAR(d.base_frequencies[k], v, 1e-15) << k;
      }
    }
    if (line.empty() || line[0] == '#' || line.rfind("name_1", 0) == 0) continue;
    std::istringstream f(line);
    std::string x, y;
    double want = 0;
    f >> x >> y >> want;
    ASSERT_TRUE(index.count(x) && index.count(y)) << line;
    EXPECT_NEAR(d.matrix.at(index[x], index[y]), want, 1e-12 * want + 1e-15) << x << " " << y;
    ++pairs;
  }
  EXPECT_EQ(pairs, a.names.size() * (a.names.size() - 1) / 2);
}

TEST(Distance, Tn93UndefinedIsRefused) {
  // Every site differs by a transversion: w3 = 1 - 1 / (2 gR gY) < 0.
  const mismatch::Alignment a =
      mismatch::parse_alignment(">a\nAAGG\n>b\nCCTT\n", mismatch::Format::Fasta, "t");
  EXPECT_THROW(mismatch::distance_matrix(a, all_rows(a), AnalysisOptions{}, DistanceKind::Tn93),
               mismatch::InputError);
}

}  // namespace
