// The reference table: the same rows for any thread count and from chunks,
// files read back as written, and tables refused for other samples.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "abcfit/abcfit.h"
#include "tests/support/run_program.h"

namespace {

abcfit::Shape small_shape() {
  abcfit::Matrix data;
  data.n = 12;
  data.columns = 80;
  data.cells.assign(12 * 80, abcfit::kA);
  data.cells[3 * 80 + 5] = abcfit::kMissing;
  data.cells[7 * 80 + 60] = abcfit::kMissing;
  return abcfit::shape_of(data, abcfit::Deletion::Pairwise);
}

abcfit::TableSettings settings(unsigned threads) {
  abcfit::TableSettings s;
  s.models = {"constant", "demographic", "spatial"};
  s.priors = abcfit::priors_for(s.models, 4.0, {});
  s.simulations = 300;
  s.seed = 42;
  s.threads = threads;
  return s;
}

void expect_same(const abcfit::Table& a, const abcfit::Table& b) {
  ASSERT_EQ(a.rows(), b.rows());
  EXPECT_EQ(a.model_of, b.model_of);
  EXPECT_EQ(a.index_of, b.index_of);
  EXPECT_EQ(a.parameters, b.parameters);
  // NaN != NaN: compare the bytes.
  ASSERT_EQ(a.values.size(), b.values.size());
  EXPECT_EQ(0, std::memcmp(a.values.data(), b.values.data(), a.values.size() * sizeof(double)));
}

TEST(AbcfitTable, ThreadsChunksAndFiles) {
  const abcfit::Shape shape = small_shape();
  const abcfit::Table one = abcfit::build_table(shape, settings(1));
  const abcfit::Table three = abcfit::build_table(shape, settings(3));
  expect_same(one, three);
  EXPECT_EQ(one.rows(), 900u);

  testsupport::TempDir dir;
  std::vector<abcfit::Table> chunks;
  for (std::size_t c = 0; c < 3; ++c) {
    abcfit::TableSettings s = settings(2);
    s.chunk = c;
    s.chunks = 3;
    const std::string path = dir.file("chunk" + std::to_string(c));
    abcfit::write_table(abcfit::build_table(shape, s), path);
    chunks.push_back(abcfit::read_table(path));
  }
  // Given out of order, they make the whole table.
  std::swap(chunks[0], chunks[2]);
  const abcfit::Table merged = abcfit::merge_tables(chunks);
  expect_same(merged, one);
  abcfit::write_table(merged, dir.file("whole"));
  expect_same(abcfit::read_table(dir.file("whole")), one);
  EXPECT_EQ(abcfit::table_mismatch(merged, shape, settings(1)), "");

  // A chunk twice, or one missing, is refused.
  std::vector<abcfit::Table> twice = {chunks[0], chunks[0], chunks[1]};
  EXPECT_THROW(abcfit::merge_tables(twice), abcfit::Error);
  std::vector<abcfit::Table> missing = {chunks[0], chunks[1]};
  EXPECT_THROW(abcfit::merge_tables(missing), abcfit::Error);
}

TEST(AbcfitTable, RefusedForAnotherSampleOrSettings) {
  const abcfit::Shape shape = small_shape();
  const abcfit::Table t = abcfit::build_table(shape, settings(2));
  abcfit::Matrix other;
  other.n = 12;
  other.columns = 80;
  other.cells.assign(12 * 80, abcfit::kA);
  other.cells[3 * 80 + 6] = abcfit::kMissing;  // one missing cell moved
  EXPECT_NE(abcfit::table_mismatch(t, abcfit::shape_of(other, abcfit::Deletion::Pairwise), settings(2)), "");
  abcfit::TableSettings s = settings(2);
  s.rates.alpha = 0.5;
  EXPECT_NE(abcfit::table_mismatch(t, shape, s).find("gamma"), std::string::npos);
  s = settings(2);
  s.rates.transition = 0.9;
  EXPECT_NE(abcfit::table_mismatch(t, shape, s).find("transition"), std::string::npos);
  s = settings(2);
  s.models = {"constant"};
  EXPECT_NE(abcfit::table_mismatch(t, shape, s).find("models"), std::string::npos);
  s = settings(2);
  s.priors[0].high *= 2;
  EXPECT_NE(abcfit::table_mismatch(t, shape, s).find("prior"), std::string::npos);

  // Files that are not tables, or cut short.
  testsupport::TempDir dir;
  abcfit::write_table(t, dir.file("t"));
  const std::string bytes = testsupport::read_file(dir.file("t"));
  {
    std::ofstream(dir.file("short"), std::ios::binary) << bytes.substr(0, bytes.size() - 5);
  }
  EXPECT_THROW(abcfit::read_table(dir.file("short")), abcfit::Error);
  { std::ofstream(dir.file("text")) << "hello\n"; }
  EXPECT_THROW(abcfit::read_table(dir.file("text")), abcfit::Error);
  // A header that claims fewer parameter columns than its models have, a
  // prior that is missing, or a row count that overflows the size check.
  auto edited = [&](const std::string& from, const std::string& to) {
    std::string b = bytes;
    const std::size_t at = b.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) b.replace(at, from.size(), to);
    std::ofstream(dir.file("edited"), std::ios::binary) << b;
    return dir.file("edited");
  };
  EXPECT_THROW(abcfit::read_table(edited("parameters 4\n", "parameters 1\n")), abcfit::Error);
  EXPECT_THROW(abcfit::read_table(edited("prior spatial M", "prior spatial X")), abcfit::Error);
  EXPECT_THROW(abcfit::read_table(edited("rows 900\n", "rows 461168601842738791\n")), abcfit::Error);
  EXPECT_NO_THROW(abcfit::read_table(edited("seed 42\n", "seed 43\n")));
}

}  // namespace

// With alpha drawn, each row's alpha sits in the last parameter column
// whatever its model; the posterior of every model reads it from there.
TEST(AbcfitTable, DrawnAlphaInTheLastColumn) {
  abcfit::TableSettings s = settings(2);
  s.models = {"constant", "spatial"};
  s.priors = abcfit::priors_for(s.models, 4.0, {});
  s.rates.alpha = 0;
  s.rates.alpha_low = 0.1;
  s.rates.alpha_high = 2;
  s.simulations = 400;
  const abcfit::Table t = abcfit::build_table(small_shape(), s);
  ASSERT_EQ(t.max_parameters, 5u);
  EXPECT_EQ(abcfit::parameter_names(t, 0), (std::vector<std::string>{"theta0", "alpha"}));
  EXPECT_EQ(abcfit::parameter_column(t, 0, 1), 4u);
  EXPECT_EQ(abcfit::parameter_column(t, 1, 3), 3u);
  EXPECT_EQ(abcfit::parameter_column(t, 1, 4), 4u);
  for (std::size_t r = 0; r < t.rows(); ++r) {
    const double alpha = t.parameters_of(r)[4];
    EXPECT_GE(alpha, 0.1);
    EXPECT_LE(alpha, 2.0);
    if (t.model_of[r] == 0) {
      EXPECT_EQ(t.parameters_of(r)[1], 0.0);  // padding
    }
  }
  abcfit::InferenceSettings is;
  is.tolerance = 0.2;
  const std::vector<double> scales = abcfit::statistic_scales(t, abcfit::default_statistics());
  std::vector<double> observed(t.stats_of(10), t.stats_of(10) + t.stats);
  const abcfit::Inference inf = abcfit::infer(t, observed, is, scales, 10);
  for (const abcfit::ModelPosterior& m : inf.models) {
    const abcfit::ParameterPosterior& a = m.parameters.back();
    ASSERT_EQ(a.name, "alpha");
    EXPECT_GT(a.low95, 0.1 * (1 - 1e-9));
    EXPECT_LT(a.low95, a.high95) << m.name;  // not every draw at the prior's bound
  }
}
