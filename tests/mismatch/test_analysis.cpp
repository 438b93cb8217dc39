#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "mismatch/mismatch.h"

using mismatch::AnalysisOptions;
using mismatch::Deletion;
using mismatch::Format;
using mismatch::GapMode;
using mismatch::SampleStatistics;

namespace {

std::vector<std::size_t> all_rows(const mismatch::Alignment& a) {
  std::vector<std::size_t> m;
  for (std::size_t i = 0; i < a.rows.size(); ++i) m.push_back(i);
  return m;
}

// Hand-counted cases.  The alignment of the first four rows:
//   s1 ACGTA   s2 ACGTT   s3 AC-TA   s4 RCGTN   (R and N are missing data)
// gaps missing, pairwise: s1-s2 differ at site 5 (5 sites compared), s2-s3
// at site 5 (4 compared), the other four pairs at none: {4, 2};
// pi = (1/5 + 1/4) / 6.  A gap as a state adds site 3 to every pair with s3.
struct Case {
  const char* what;
  std::string text;  // any format
  std::vector<std::size_t> members;  // empty: every row
  GapMode gaps;
  Deletion deletion;
  std::vector<std::uint64_t> distribution;
  std::size_t sites_used, segregating, haplotypes;
  std::uint64_t without_shared;
  double mean, variance, diversity;
};

const std::string kFasta = ">s1\nACGTA\n>s2\nACGTT\n>s3\nAC-TA\n>s4\nRCGTN\n";
const std::string kNexus =
    "#NEXUS\nBEGIN DATA;\nDIMENSIONS NTAX=4 NCHAR=5;\nFORMAT DATATYPE=DNA GAP=- MISSING=? MATCHCHAR=.;\n"
    "MATRIX\ns1 ACGTA\ns2 ....T\ns3 ..-..\ns4 R...?\n;\nEND;\n";
const std::string kPhylip = "4 5\ns1 acg\ns2 acg\ns3 ac-\ns4 ncg\n\nua\nuu\nua\nun\n";
const std::string kClustal =
    "CLUSTAL\n\ns1   ACGTA\ns2   ACGTT\ns3   AC-TA\ns4   RCGTN\n";

const Case kCases[] = {
    {"gaps missing, pairwise (FASTA)", kFasta, {}, GapMode::Missing, Deletion::Pairwise,
     {4, 2}, 5, 1, 4, 0, 2.0 / 6, 2.0 / 6 - 1.0 / 9, (1.0 / 5 + 1.0 / 4) / 6},
    {"the same from NEXUS with MATCHCHAR", kNexus, {}, GapMode::Missing, Deletion::Pairwise,
     {4, 2}, 5, 1, 4, 0, 2.0 / 6, 2.0 / 6 - 1.0 / 9, (1.0 / 5 + 1.0 / 4) / 6},
    {"the same from interleaved PHYLIP, lower case RNA", kPhylip, {}, GapMode::Missing,
     Deletion::Pairwise, {4, 2}, 5, 1, 4, 0, 2.0 / 6, 2.0 / 6 - 1.0 / 9, (1.0 / 5 + 1.0 / 4) / 6},
    {"the same from Clustal", kClustal, {}, GapMode::Missing, Deletion::Pairwise,
     {4, 2}, 5, 1, 4, 0, 2.0 / 6, 2.0 / 6 - 1.0 / 9, (1.0 / 5 + 1.0 / 4) / 6},
    // s1-s3 1 of 5, s2-s3 2 of 5, s3-s4 1 of 3 (sites 2, 3, 4), s1-s2 1 of 5.
    {"gap a state, pairwise", kFasta, {}, GapMode::State, Deletion::Pairwise,
     {2, 3, 1}, 5, 2, 4, 0, 5.0 / 6, 7.0 / 6 - 25.0 / 36, (0.2 + 0.2 + 0.4 + 1.0 / 3) / 6},
    // Only sites 2 and 4 have data in every sequence: C and T everywhere.
    {"gaps missing, complete deletion", kFasta, {}, GapMode::Missing, Deletion::Complete,
     {6}, 2, 0, 1, 0, 0, 0, 0},
    // Sites 2, 3 and 4; s3 differs at site 3 from the three others.
    {"gap a state, complete deletion", kFasta, {}, GapMode::State, Deletion::Complete,
     {3, 3}, 3, 1, 2, 0, 0.5, 0.25, 1.0 / 6},
    {"a group of two", kFasta, {0, 1}, GapMode::Missing, Deletion::Pairwise,
     {0, 1}, 5, 1, 2, 0, 1, 0, 0.2},
    {"a group of s3 and s4: sites 2 and 4 only are shared", kFasta, {2, 3}, GapMode::Missing,
     Deletion::Pairwise, {1}, 2, 0, 1, 0, 0, 0, 0},
    // s1 and s2 share no site: left out; s3 agrees with both.
    {"a pair without a shared site", ">s1\nAC??\n>s2\n--GT\n>s3\nACGT\n", {}, GapMode::Missing,
     Deletion::Pairwise, {2}, 4, 0, 3, 1, 0, 0, 0},
    {"one sequence", ">s1\nACGT\n", {}, GapMode::Missing, Deletion::Pairwise, {}, 0, 0, 1, 0, 0, 0, 0},
};

TEST(Analyse, HandCountedCases) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const mismatch::Alignment a = mismatch::parse_alignment(c.text, Format::Detect, "t");
    AnalysisOptions o;
    o.gaps = c.gaps;
    o.deletion = c.deletion;
    o.haplotypes_missing = mismatch::MissingInHaplotypes::Distinct;  // the counts above
    o.threads = 2;
    const SampleStatistics s = mismatch::analyse(a, c.members.empty() ? all_rows(a) : c.members, o);
    EXPECT_EQ(s.distribution, c.distribution);
    EXPECT_EQ(s.sequences, c.members.empty() ? a.rows.size() : c.members.size());
    EXPECT_EQ(s.columns, a.columns());
    EXPECT_EQ(s.sites_used, c.sites_used);
    EXPECT_EQ(s.segregating_sites, c.segregating);
    EXPECT_EQ(s.haplotypes, c.haplotypes);
    EXPECT_EQ(s.pairs_without_shared_sites, c.without_shared);
    std::uint64_t pairs = 0;
    for (auto n : c.distribution) pairs += n;
    EXPECT_EQ(s.pairs, pairs);
    EXPECT_NEAR(s.mean, c.mean, 1e-12);
    EXPECT_NEAR(s.variance, c.variance, 1e-12);
    EXPECT_NEAR(s.nucleotide_diversity, c.diversity, 1e-12);
  }
}

// Reference: every pair, every site, character by character.
struct Reference {
  std::vector<std::uint64_t> distribution;
  double diversity = 0;
  std::size_t sites_used = 0, segregating = 0, haplotypes = 0;
};

Reference reference(const mismatch::Alignment& a, GapMode gaps, Deletion deletion) {
  const std::size_t n = a.rows.size(), L = a.columns();
  auto data = [&](std::uint8_t c) { return c < 4 || (c == 4 && gaps == GapMode::State); };
  std::vector<bool> keep(L, true);
  Reference r;
  for (std::size_t c = 0; c < L; ++c) {
    std::size_t with = 0;
    std::set<int> states;
    for (std::size_t i = 0; i < n; ++i)
      if (data(a.rows[i][c])) {
        ++with;
        states.insert(a.rows[i][c]);
      }
    keep[c] = deletion == Deletion::Complete ? with == n : with >= 2;
    if (keep[c]) {
      ++r.sites_used;
      if (states.size() >= 2) ++r.segregating;
    }
  }
  std::set<std::string> haps;
  for (std::size_t i = 0; i < n; ++i) {
    std::string h;
    for (std::size_t c = 0; c < L; ++c)
      if (keep[c]) h += data(a.rows[i][c]) ? static_cast<char>('0' + a.rows[i][c]) : 'm';
    haps.insert(h);
  }
  r.haplotypes = haps.size();
  std::uint64_t pairs = 0;
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j) {
      std::size_t d = 0, compared = 0;
      for (std::size_t c = 0; c < L; ++c) {
        if (!keep[c] || !data(a.rows[i][c]) || !data(a.rows[j][c])) continue;
        ++compared;
        if (a.rows[i][c] != a.rows[j][c]) ++d;
      }
      if (compared == 0) continue;
      if (r.distribution.size() <= d) r.distribution.resize(d + 1, 0);
      ++r.distribution[d];
      ++pairs;
      sum += static_cast<double>(d) / static_cast<double>(compared);
    }
  r.diversity = pairs > 0 ? sum / static_cast<double>(pairs) : 0;
  return r;
}

// Random sequences around a common one, with gaps and missing data spread
// over more than two 64-site words.
mismatch::Alignment random_alignment(unsigned seed, std::size_t n, std::size_t L, double change,
                                     double missing) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(0, 1);
  std::uniform_int_distribution<int> base(0, 3);
  std::vector<std::uint8_t> common(L);
  for (auto& c : common) c = static_cast<std::uint8_t>(base(gen));
  mismatch::Alignment a;
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<std::uint8_t> row = common;
    for (auto& c : row) {
      if (u(gen) < change) c = static_cast<std::uint8_t>(base(gen));
      const double m = u(gen);
      if (m < missing / 2) c = mismatch::kMissing;
      else if (m < missing) c = mismatch::kGap;
    }
    a.names.push_back("r" + std::to_string(i));
    a.rows.push_back(row);
  }
  return a;
}

// Under --gaps state the runs of gaps and missing data at either end of a
// row are missing data (unread ends), unless --terminal-gaps state.
mismatch::Alignment ends_missing(mismatch::Alignment a) {
  for (auto& row : a.rows) {
    for (std::size_t c = 0; c < row.size() && row[c] >= mismatch::kGap; ++c) row[c] = mismatch::kMissing;
    for (std::size_t c = row.size(); c-- > 0 && row[c] >= mismatch::kGap;) row[c] = mismatch::kMissing;
  }
  return a;
}

TEST(Analyse, EqualsSiteBySiteReference) {
  const mismatch::Alignment alignments[] = {
      random_alignment(1, 23, 150, 0.05, 0.1),   // missing data and gaps
      random_alignment(2, 17, 200, 0.3, 0.0),    // complete data, many segregating sites
      random_alignment(3, 9, 64, 0.2, 0.5),      // one full word, half missing
      random_alignment(5, 15, 300, 0.01, 0.3),   // mostly columns that lack data without segregating
      random_alignment(6, 21, 1500, 0.4, 0.1),   // over eight words of segregating columns
      random_alignment(8, 11, 2500, 0.002, 0.3), // over eight words of columns that only lack data
  };
  for (const auto& a : alignments)
    for (GapMode g : {GapMode::Missing, GapMode::State})
      for (Deletion d : {Deletion::Pairwise, Deletion::Complete})
        for (bool end_states : {false, true}) {
          SCOPED_TRACE(std::to_string(a.rows.size()) + " x " + std::to_string(a.columns()) +
                       (g == GapMode::State ? " gap state" : " gap missing") +
                       (d == Deletion::Complete ? " complete" : " pairwise") +
                       (end_states ? " end gaps states" : ""));
          AnalysisOptions o;
          o.gaps = g;
          o.deletion = d;
          o.haplotypes_missing = mismatch::MissingInHaplotypes::Distinct;  // as the reference counts
          o.threads = 3;
          o.terminal_gaps_are_states = end_states;
          const Reference r = reference(g == GapMode::State && !end_states ? ends_missing(a) : a, g, d);
          // The processor's fastest pair counting (AVX-512 vector popcount
          // where it has one) and the portable one: the same counts and sums.
          o.portable_pair_count = true;
          const SampleStatistics portable = mismatch::analyse(a, all_rows(a), o);
          o.portable_pair_count = false;
          const SampleStatistics s = mismatch::analyse(a, all_rows(a), o);
          for (const SampleStatistics* x : {&s, &portable}) {
            EXPECT_EQ(x->distribution, r.distribution);
            EXPECT_EQ(x->sites_used, r.sites_used);
            EXPECT_EQ(x->segregating_sites, r.segregating);
            EXPECT_EQ(x->haplotypes, r.haplotypes);
            EXPECT_NEAR(x->nucleotide_diversity, r.diversity, 1e-12);
          }
          EXPECT_EQ(s.nucleotide_diversity, portable.nucleotide_diversity);
          EXPECT_EQ(s.pairs_without_shared_sites, portable.pairs_without_shared_sites);
        }
}

TEST(Analyse, ResultDoesNotDependOnThreads) {
  const mismatch::Alignment a = random_alignment(4, 101, 700, 0.02, 0.05);
  AnalysisOptions o;
  o.threads = 1;
  const SampleStatistics one = mismatch::analyse(a, all_rows(a), o);
  for (unsigned t : {2u, 3u, 7u, 200u}) {
    o.threads = t;
    const SampleStatistics s = mismatch::analyse(a, all_rows(a), o);
    EXPECT_EQ(s.distribution, one.distribution) << t;
    // Bit for bit: the sums are formed in one order whatever the threads.
    EXPECT_EQ(s.nucleotide_diversity, one.nucleotide_diversity) << t;
    EXPECT_EQ(s.mean, one.mean) << t;
    EXPECT_EQ(s.variance, one.variance) << t;
  }
}

}  // namespace
