// The statistics of a sample against independent computations: the
// published Mandenka distribution, mismatch's own pairwise and neutrality
// code (a separate implementation over alignments), and hand counts.

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "abcfit/abcfit.h"
#include "abcfit/frontend/cli.h"
#include "mismatch/mismatch.h"

namespace {

using abcfit::Deletion;
using abcfit::Matrix;

// Looking the position up by name keeps the tests independent of the order of the statistics in
// the vector.
double stat(const std::vector<double>& v, const char* name) { return v[abcfit::statistic_index(name)]; }

std::vector<std::size_t> all_rows(const mismatch::Alignment& a) {
  std::vector<std::size_t> rows(a.rows.size());
  // Row numbers 0, 1, ..., n - 1, so the whole alignment is taken as one sample.
  std::iota(rows.begin(), rows.end(), 0);
  return rows;
}

TEST(AbcfitStatistics, MandenkaAsPublished) {
  const mismatch::Alignment a = mismatch::read_alignment(EXAMPLES_DIR "/mandenka_hvs1.fasta", mismatch::Format::Detect);
  const Matrix m = abcfit::matrix_of(a, all_rows(a), {});
  const neutrality::EwensTable table(m.n);
  const abcfit::Summary s = abcfit::summarise(m, Deletion::Pairwise, table);
  // The data README's distribution (pairs at 0, 1, 2, ... differences).
  const std::vector<std::uint64_t> published = {210, 199, 502, 514, 612, 652, 606, 710, 599,
                                                640, 603, 473, 331, 231, 113, 22,  4};
  // Index d holds the number of pairs with d differences. Comparing whole vectors also fixes the
  // length: 17 classes, so the largest difference is 16 and no empty class may trail.
  EXPECT_EQ(s.distribution, published);
  // 119 sequences make 119 x 118 / 2 = 7021 pairs, which is also the sum of the 17 counts above.
  EXPECT_EQ(s.pairs, 7021u);
  EXPECT_EQ(s.segregating, 58u);
  EXPECT_NEAR(s.mean, 6.81, 0.005);
  // mismatch's counting with a missing site matching any base (docs/mismatch.md).
  EXPECT_EQ(s.haplotypes, 53u);
  EXPECT_NEAR(s.haplotype_diversity, 0.97009, 5e-6);
}

// For a table of alignments and options: abcfit's values against
// mismatch's analyse and neutrality_of.
TEST(AbcfitStatistics, SameAsMismatch) {
  struct Case {
    const char* what;
    std::string fasta;
    mismatch::AnalysisOptions options;
  };
  mismatch::AnalysisOptions gaps_state;
  gaps_state.gaps = mismatch::GapMode::State;
  mismatch::AnalysisOptions complete;
  complete.deletion = mismatch::Deletion::Complete;
  // Gaps and Ns fall at both ends and inside the sequences, in 8 of the 20 columns (1, 2, 5, 11,
  // 15, 16, 19 and 20). With gaps taken as missing, complete deletion therefore leaves 12 columns,
  // while pairwise deletion can still use the others for pairs with a base in both rows.
  const std::string gappy =
      ">a\nACGTACGTAA-CGTNNACGT\n>b\nACGTACGTAA-CGTACACGT\n>c\nACTTACGAAACCGTACACGT\n"
      ">d\n--GTACGTAACCGAACACGT\n>e\nACGTACGTAACCGTACACGG\n>f\nACGTNCGTAACCGTACACGT\n"
      ">g\nACGTACGTAACCGTACAC--\n>h\nTCGTACGTAACCGTACACGT\n";
  const Case cases[] = {
      {"gaps missing, pairwise", gappy, {}},
      {"gaps a state", gappy, gaps_state},
      {"complete deletion", gappy, complete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const mismatch::Alignment a = mismatch::parse_alignment(c.fasta, mismatch::Format::Fasta, "t.fasta");
    const std::vector<std::size_t> rows = all_rows(a);
    const mismatch::SampleStatistics st = mismatch::analyse(a, rows, c.options);
    mismatch::NeutralitySettings ns;
    // A few simulations are enough, because the values compared below are statistics of the sample
    // itself and not P-values.
    ns.simulations = 10;
    ns.seed = 1;
    const mismatch::NeutralityResult nr = mismatch::neutrality_of(a, rows, c.options, st, ns);
    const Matrix m = abcfit::matrix_of(a, rows, c.options);
    // The two libraries have separate Deletion types, so the choice is carried over here; the gap
    // mode reaches abcfit through the options given to matrix_of.
    const Deletion del = c.options.deletion == mismatch::Deletion::Complete ? Deletion::Complete : Deletion::Pairwise;
    const neutrality::EwensTable table(m.n);
    const abcfit::Summary s = abcfit::summarise(m, del, table);
    const std::vector<double> v = abcfit::statistic_values(s);
    EXPECT_EQ(s.distribution, st.distribution);
    EXPECT_DOUBLE_EQ(stat(v, "mean"), st.mean);
    EXPECT_DOUBLE_EQ(stat(v, "variance"), st.variance);
    EXPECT_EQ(stat(v, "S"), double(st.segregating_sites));
    EXPECT_EQ(stat(v, "haplotypes"), double(st.haplotypes));
    EXPECT_NEAR(stat(v, "H"), nr.haplotype_diversity, 1e-12);
    EXPECT_EQ(stat(v, "singletons"), double(nr.test_singletons));
    // A statistic undefined on both sides counts as agreement. NaN on one side alone fails, since
    // a comparison with NaN is false.
    auto same = [](double x, double y) { return (std::isnan(x) && std::isnan(y)) || std::fabs(x - y) < 1e-12; };
    EXPECT_PRED2(same, stat(v, "tajima_d"), nr.tajima_d);
    EXPECT_PRED2(same, stat(v, "fu_fs"), nr.fu_fs);
    EXPECT_PRED2(same, stat(v, "r2"), nr.r2);
    EXPECT_PRED2(same, stat(v, "fu_li_d"), nr.fu_li_d_star);
  }
}

// Four sequences by hand: pairs differ at 0, 1, 1, 2, 2, 1 sites...
TEST(AbcfitStatistics, HandCounts) {
  Matrix m;
  m.n = 4;
  m.columns = 3;
  // AAA, AAC, ACA, CCA (codes A 0, C 1)
  m.cells = {0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 1, 0};
  const neutrality::EwensTable table(4);
  const std::vector<double> v = abcfit::sample_statistics(m, Deletion::Pairwise, table);
  // Pairs: (1,2) 1, (1,3) 1, (1,4) 2, (2,3) 2, (2,4) 3, (3,4) 1.
  EXPECT_DOUBLE_EQ(stat(v, "mean"), 10.0 / 6);
  EXPECT_DOUBLE_EQ(stat(v, "p0"), 0.0);
  EXPECT_DOUBLE_EQ(stat(v, "p1"), 0.5);
  EXPECT_DOUBLE_EQ(stat(v, "p2"), 2.0 / 6);
  // r = (1/2 - 0)^2 + (1/3 - 1/2)^2 + (1/6 - 1/3)^2 + (0 - 1/6)^2
  EXPECT_NEAR(stat(v, "raggedness"), 0.25 + 1.0 / 36 + 1.0 / 36 + 1.0 / 36, 1e-15);
  EXPECT_DOUBLE_EQ(stat(v, "S"), 3);
  EXPECT_DOUBLE_EQ(stat(v, "haplotypes"), 4);
  // Four different haplotypes, each at frequency 1/4: 4/3 x (1 - 4 x 1/16) = 1.
  EXPECT_DOUBLE_EQ(stat(v, "H"), 1.0);
  // Column 1 (A A C C) is no singleton; columns 2 and 3 are.
  EXPECT_DOUBLE_EQ(stat(v, "singletons"), 2);
}

// The simulator hands over only the columns that can vary: leaving out
// complete constant columns (counted in omitted_complete) changes nothing.
TEST(AbcfitStatistics, ConstantColumnsLeftOut) {
  const mismatch::Alignment a = mismatch::read_alignment(EXAMPLES_DIR "/mandenka_hvs1.fasta", mismatch::Format::Detect);
  const Matrix full = abcfit::matrix_of(a, all_rows(a), {});
  std::vector<std::size_t> keep;
  for (std::size_t c = 0; c < full.columns; ++c) {
    bool varies = false;
    // A column with the missing code in some rows only also counts as varying, so a dropped column
    // holds one and the same code in every row.
    for (std::size_t i = 1; i < full.n; ++i) varies |= full.at(i, c) != full.at(0, c);
    if (varies) keep.push_back(c);
  }
  // Without a dropped column, part would equal full and the comparison below would show nothing.
  ASSERT_LT(keep.size(), full.columns);
  Matrix part;
  part.n = full.n;
  part.columns = keep.size();
  // The dropped columns must still be counted here, so that kept and omitted columns add up to the
  // full width.
  part.omitted_complete = full.columns - keep.size();
  for (std::size_t i = 0; i < full.n; ++i)
    for (std::size_t c : keep) part.cells.push_back(full.at(i, c));
  const neutrality::EwensTable table(full.n);
  const std::vector<double> x = abcfit::sample_statistics(full, Deletion::Pairwise, table);
  const std::vector<double> y = abcfit::sample_statistics(part, Deletion::Pairwise, table);
  ASSERT_EQ(x.size(), y.size());
  // EXPECT_DOUBLE_EQ never accepts NaN, so this also requires each statistic to be defined for
  // this sample.
  for (std::size_t j = 0; j < x.size(); ++j) EXPECT_DOUBLE_EQ(x[j], y[j]) << abcfit::statistics()[j].name;
}

}  // namespace
