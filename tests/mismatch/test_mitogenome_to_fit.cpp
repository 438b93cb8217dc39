// End to end on whole mitochondrial genomes: scripts/alignment-to-fit.sh on a
// simulated alignment of 16,569 sites (slow: mutab makes the table of all
// the sites; 4,000 under the sanitizers).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

using testsupport::read_file;
using testsupport::run_program;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// A sudden expansion long ago from a very small population: every pair of
// sequences coalesces at the expansion, a star genealogy.  Each of the 24
// sequences carries Poisson(40) mutations of its own since then, on sites
// drawn with gamma-distributed rates (shape 0.25), so a pair is tau = 80 hits
// apart on average.  The new base is one of the three others.
std::string star_alignment(int sequences, int sites, double hits_per_branch) {
  std::mt19937 gen(24);
  std::gamma_distribution<double> gamma(0.25, 4.0);
  std::vector<double> cumulative(static_cast<size_t>(sites));
  double total = 0.0;
  for (double& c : cumulative) c = total += gamma(gen);
  std::uniform_real_distribution<double> u(0.0, total);
  std::uniform_int_distribution<int> base(0, 3), other(1, 3);
  std::poisson_distribution<int> hits(hits_per_branch);
  const char kBases[] = "ACGT";
  std::string root(static_cast<size_t>(sites), 'A');
  for (char& c : root) c = kBases[base(gen)];
  std::string fasta;
  for (int s = 0; s < sequences; ++s) {
    std::string seq = root;
    for (int h = hits(gen); h > 0; --h) {
      const auto at = std::lower_bound(cumulative.begin(), cumulative.end(), u(gen));
      const size_t i = std::min(static_cast<size_t>(at - cumulative.begin()), seq.size() - 1);
      const int b = static_cast<int>(std::string(kBases).find(seq[i]));
      seq[i] = kBases[(b + other(gen)) % 4];
    }
    fasta += ">mt" + std::to_string(s) + "\n" + seq + "\n";
  }
  return fasta;
}

// The sites of the simulated genome: a whole mitogenome, except under the
// sanitizers, where mutab's table of 16,569 sites alone takes minutes and a
// genome of 4,000 sites runs the same paths (mutab's long tables with
// --sample-mean, mismatch's table list, taufit on the table).
#ifndef MITO_SITES
#define MITO_SITES 16569
#endif
const int kSites = MITO_SITES;

TEST(MitogenomeToFit, ASimulatedWholeGenomeAlignmentIsFittedWithItsTable) {
  TempDir dir;
  const std::string sites = std::to_string(kSites);
  write_file(dir.file("mito.fa"), star_alignment(24, kSites, 40.0));
  const RunResult r = run_program("/usr/bin/env",
                                  {"NO_BUILD=1", std::string("BUILD_DIR=") + BUILD_DIR,
                                   "RUN_DIR=run", "BOOTSTRAPS=3", "SEED=5", "bash", SCRIPT,
                                   "mito.fa", "--start", "60,1,500"},
                                  "", dir.path(), 1200);
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("===== mutab --gamma " + sites + " --alpha 0.25 --sample-mean "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Gam_H" + sites + ".txt: written"), std::string::npos) << r.out;
  // The table stops at row 999 (1000 hit columns).
  const std::string table = read_file(dir.file("run/Gam_H" + sites + ".txt"));
  EXPECT_EQ(table.substr(0, sites.size() + 6), sites + "\n1000\n");
  EXPECT_EQ(table.substr(table.size() - 15), "* nb diffs:999\n");
  // tau is 80 hits; the fit recovers it to within the scatter of 276 pairs
  // of a star (sd of a pair's distance about 9, pairs sharing branches).
  const std::string res = read_file(dir.file("run/mito_res.xl"));
  const size_t at = res.find("Estimated parameters:\n\tTau=\t");
  ASSERT_NE(at, std::string::npos) << res;
  const double tau = std::atof(res.c_str() + at + 28);
  EXPECT_GT(tau, 65.0);
  EXPECT_LT(tau, 95.0);
}

}  // namespace
