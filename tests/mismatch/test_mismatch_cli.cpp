// End to end: the mismatch program on files in a temporary directory, and
// its taufit input files read by taufit itself.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "common/version.h"
#include "tests/support/run_program.h"
#include "tests/support/scoped.h"

using testsupport::file_exists;
using testsupport::lines_of;
using testsupport::read_file;
using testsupport::run_program;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

const std::string kMandenka = std::string(EXAMPLES_DIR) + "/mandenka_hvs1.fasta";

// Runs the program inside dir, so relative input names and the default output place both resolve
// there. The timeout check does not end the test; callers still look at the status themselves.
RunResult run_mismatch(const TempDir& dir, const std::vector<std::string>& args) {
  RunResult r = run_program(MISMATCH_BIN, args, "", dir.path(), 120);
  EXPECT_FALSE(r.timed_out);
  return r;
}

// Parallel vectors: names[i] belongs to seqs[i].
struct Fasta {
  std::vector<std::string> names, seqs;
};

// The bundled alignment, read by the simplest possible FASTA reader.
Fasta mandenka() {
  Fasta f;
  for (const std::string& line : lines_of(read_file(kMandenka))) {
    if (line.empty()) continue;
    if (line[0] == '>') {
      f.names.push_back(line.substr(1));
      // Starts an empty sequence that the following lines are appended to, so wrapped sequences
      // are joined. The file must open with a '>' line, since back() below needs an element.
      f.seqs.emplace_back();
    } else {
      f.seqs.back() += line;
    }
  }
  return f;
}

// Finds the value of a key in the tab-separated statistics text; the first match wins. The tab is
// part of the comparison, so 'pairs' does not match a longer key that begins with it. An absent
// key gives '(none)', which fails a text comparison and makes std::stod throw.
std::string stat_value(const std::string& stats, const std::string& key) {
  for (const std::string& line : lines_of(stats))
    if (line.compare(0, key.size() + 1, key + "\t") == 0) return line.substr(key.size() + 1);
  return "(none)";
}

// Formats with six significant digits and no trailing zeros, the form in which the starting values
// are compared as text below.
std::string g6(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

TEST(MismatchCli, MandenkaGivesTheCountsOfTheExampleInputFile) {
  TempDir dir;
  // The test does not create the folder out, so the program has to. The output names come from the
  // input name without its extension.
  const RunResult r = run_mismatch(dir, {kMandenka, "-o", "out"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> made = lines_of(read_file(dir.file("out/mandenka_hvs1.txt")));
  const std::vector<std::string> example = lines_of(read_file(std::string(EXAMPLES_DIR) + "/mandenka_hvs1.txt"));
  // Checked before the loop, which indexes both vectors with one counter.
  ASSERT_EQ(made.size(), example.size());
  for (std::size_t i = 0; i < made.size(); ++i) {
    if (i == 3) continue;  // the starting values, checked below
    EXPECT_EQ(made[i], example[i]) << "line " << i + 1;
  }

  // Starting values from the example's counts by Rogers's moments:
  // theta0 = sqrt(v - m), tau = m - theta0, theta1 50 (10 theta0 is lower).
  double pairs = 0, s1 = 0;
  // The first four lines are the header and the counts follow, so line index k holds the number of
  // pairs with k - 4 differences. Starting at 4 also keeps the unsigned subtraction from wrapping.
  for (std::size_t k = 4; k < example.size(); ++k) {
    pairs += std::stod(example[k]);
    s1 += static_cast<double>(k - 4) * std::stod(example[k]);
  }
  const double m = s1 / pairs;
  double v = 0;
  for (std::size_t k = 4; k < example.size(); ++k)
    v += (static_cast<double>(k - 4) - m) * (static_cast<double>(k - 4) - m) * std::stod(example[k]);
  // Divides by the number of pairs, not by one less. The square root below needs v above m;
  // otherwise it gives NaN and the text comparison fails.
  v /= pairs;
  const double theta0 = std::sqrt(v - m);
  EXPECT_EQ(made[3], g6(m - theta0) + " " + g6(theta0) + " 50");

  // The data's description: 7021 pairs, 58 segregating sites, mean 6.81.
  const std::string stats = read_file(dir.file("out/mandenka_hvs1_stats.xl"));
  // All pairs of the 119 sequences are counted: 119 * 118 / 2 = 7021.
  EXPECT_EQ(stat_value(stats, "pairs"), "7021");
  EXPECT_EQ(stat_value(stats, "segregating_sites"), "58");
  EXPECT_EQ(stat_value(stats, "sequences"), "119");
  EXPECT_EQ(stat_value(stats, "sites_used"), "357");
  EXPECT_NEAR(std::stod(stat_value(stats, "mean_differences")), 6.81, 0.005);
  EXPECT_EQ(stat_value(stats, "h_tables"), "Gam_H357.txt");
  // No --alpha was given, so 0.25 is the default; 357 is the number of sites, as in the table name
  // above.
  EXPECT_EQ(stat_value(stats, "mutab_arguments"), "--gamma 357 --alpha 0.25");
  EXPECT_NE(r.out.find("moment estimates after Rogers 1995, theta1 set high: starting values for "
                       "taufit, not results"),
            std::string::npos)
      << r.out;

  // Rebuilds the whole distribution file from the example's count lines, so classes with no pairs
  // must be listed too.
  std::string dist = "differences\tpairs\n";
  for (std::size_t k = 4; k < example.size(); ++k) dist += std::to_string(k - 4) + "\t" + example[k] + "\n";
  EXPECT_EQ(read_file(dir.file("out/mandenka_hvs1_mismatch.xl")), dist);
}

// The same sequences written in other formats give the same distribution.
TEST(MismatchCli, RoundTripThroughEveryFormat) {
  TempDir dir;
  const Fasta f = mandenka();
  // The length of the first sequence stands for all, as the sequences are aligned.
  const std::size_t n = f.names.size(), L = f.seqs[0].size();
  std::string phylip = std::to_string(n) + " " + std::to_string(L) + "\n";
  for (std::size_t i = 0; i < n; ++i) phylip += f.names[i] + "  " + f.seqs[i] + "\n";
  std::string strict = std::to_string(n) + " " + std::to_string(L) + "\n";
  // Interleaved blocks of 100 sites: 357 sites give three full blocks and one of 57, since substr
  // stops at the end of the string. The name is written in the first block alone.
  for (std::size_t start = 0; start < L; start += 100) {
    for (std::size_t i = 0; i < n; ++i) {
      if (start == 0) {
        // The strict form reserves ten columns for the name. Made-up names up to 'seq118' fit
        // without being cut, so they stay distinct; the blanks added by resize fill the field.
        std::string name = "seq" + std::to_string(i);
        name.resize(10, ' ');
        strict += name;
      }
      strict += f.seqs[i].substr(start, 100) + "\n";
    }
    strict += "\n";
  }
  std::string nexus = "#NEXUS\nBEGIN DATA;\n  DIMENSIONS NTAX=" + std::to_string(n) + " NCHAR=" +
                      std::to_string(L) + ";\n  FORMAT DATATYPE=DNA MISSING=? GAP=- MATCHCHAR=.;\n  MATRIX\n";
  for (std::size_t i = 0; i < n; ++i) {
    std::string row = f.seqs[i];
    // The first row is spelled out because the match character in later rows refers to it.
    if (i > 0)
      for (std::size_t c = 0; c < L; ++c)
        if (row[c] == f.seqs[0][c]) row[c] = '.';
    nexus += "  " + f.names[i] + " " + row + "\n";
  }
  nexus += "  ;\nEND;\n";
  std::string clustal = "CLUSTAL W (1.83) multiple sequence alignment\n\n";
  for (std::size_t start = 0; start < L; start += 60) {
    for (std::size_t i = 0; i < n; ++i) {
      std::string name = f.names[i];
      // Pads the name to a fixed column. It has to be shorter than 24 characters, or no blank
      // would be left between name and sequence.
      name.resize(24, ' ');
      clustal += name + f.seqs[i].substr(start, 60) + "\n";
    }
    clustal += "\n";
  }
  write_file(dir.file("m.phy"), phylip);
  write_file(dir.file("strict.phy"), strict);
  write_file(dir.file("m.nex"), nexus);
  write_file(dir.file("m.aln"), clustal);
  const std::string fasta = read_file(kMandenka);
  // Holds the same bytes as the FASTA file, compressed. gzclose has to come before the program
  // runs, since it writes out what is still buffered.
  gzFile gz = gzopen(dir.file("m.fasta.gz").c_str(), "wb");
  ASSERT_NE(gz, nullptr);
  gzwrite(gz, fasta.data(), static_cast<unsigned>(fasta.size()));
  gzclose(gz);

  // The plain FASTA run is the reference; its own prefix keeps its files apart from those of the
  // runs below.
  ASSERT_EQ(run_mismatch(dir, {kMandenka, "--prefix", "fasta"}).exit_status, 0);
  const std::string expected = read_file(dir.file("fasta_mismatch.xl"));
  // The read_as text shows which reader was used, so a format detected wrongly fails even if the
  // counts agree. The strict file is the one case that is told its format.
  const struct {
    const char* file;
    std::vector<std::string> extra;
    const char* read_as;
  } cases[] = {
      {"m.phy", {}, "relaxed sequential PHYLIP"},
      {"strict.phy", {"--format", "phylip-strict-interleaved"}, "strict interleaved PHYLIP"},
      {"m.nex", {}, "NEXUS"},
      {"m.aln", {}, "Clustal"},
      {"m.fasta.gz", {}, "FASTA"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {c.file, "--prefix", "x"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const RunResult r = run_mismatch(dir, args);
    // Each case writes to the same prefix x. A failed run has to end the test here, or the files
    // of the case before could be compared instead.
    ASSERT_EQ(r.exit_status, 0) << c.file << ": " << r.err;
    EXPECT_NE(r.out.find("read as " + std::string(c.read_as) + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(dir.file("x_mismatch.xl")), expected) << c.file;
    EXPECT_EQ(read_file(dir.file("x.txt")), read_file(dir.file("fasta.txt"))) << c.file;
  }
}

// Each group gives what its sequences alone give.
TEST(MismatchCli, GroupsEqualTheirOwnAlignments) {
  TempDir dir;
  const Fasta f = mandenka();
  std::string groups = "# sequence\tgroup\n", even, odd;
  for (std::size_t i = 0; i < f.names.size(); ++i) {
    // Left out of the groups file and of both separate alignments, so exactly one sequence has no
    // group and the note must name it.
    if (i == 5) continue;  // left out
    // The blank in 'even pop' tests two things: the tab keeps it inside the second column, and it
    // becomes an underscore in the output file names.
    groups += f.names[i] + "\t" + (i % 2 == 0 ? "even pop" : "odd") + "\n";
    (i % 2 == 0 ? even : odd) += ">" + f.names[i] + "\n" + f.seqs[i] + "\n";
  }
  write_file(dir.file("groups.txt"), groups);
  write_file(dir.file("even.fa"), even);
  write_file(dir.file("odd.fa"), odd);
  // With complete deletion, whether a site is kept depends on which sequences are looked at.
  // Equality with the separate alignments therefore shows that sites are chosen within each group,
  // not over the whole alignment.
  const RunResult r = run_mismatch(dir, {kMandenka, "--groups", "groups.txt", "--complete-deletion"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out.find("note: 1 sequence has no group in groups.txt and is left out (first: '" +
                       f.names[5] + "')\n"),
            std::string::npos)
      << r.out;
  ASSERT_EQ(run_mismatch(dir, {"even.fa", "--complete-deletion"}).exit_status, 0);
  ASSERT_EQ(run_mismatch(dir, {"odd.fa", "--complete-deletion"}).exit_status, 0);
  EXPECT_EQ(read_file(dir.file("mandenka_hvs1_even_pop_mismatch.xl")), read_file(dir.file("even_mismatch.xl")));
  EXPECT_EQ(read_file(dir.file("mandenka_hvs1_odd_mismatch.xl")), read_file(dir.file("odd_mismatch.xl")));
  EXPECT_EQ(read_file(dir.file("mandenka_hvs1_odd.txt")), read_file(dir.file("odd.txt")));
  EXPECT_EQ(stat_value(read_file(dir.file("mandenka_hvs1_odd_stats.xl")), "group"), "odd");
  // With groups given, no input file is written for the alignment as a whole.
  EXPECT_FALSE(file_exists(dir.file("mandenka_hvs1.txt")));
}

TEST(MismatchCli, GapAndDeletionOptions) {
  TempDir dir;
  // Six pairs. R and N are missing data, at sites 1 and 5 of s4, and s3 has a gap at site 3.
  write_file(dir.file("a.fa"), ">s1\nACGTA\n>s2\nACGTT\n>s3\nAC-TA\n>s4\nRCGTN\n");
  // With the gap as a state, s1-s3 and s3-s4 differ at site 3, s1-s2 at site 5, s2-s3 at both, and
  // the other two pairs nowhere: counts 2, 3, 1. Complete deletion keeps sites 2 and 4, and site 3
  // as well when a gap is a state.
  const struct {
    std::vector<std::string> options;
    const char* distribution;
    const char* sites_used;
  } cases[] = {
      {{}, "differences\tpairs\n0\t4\n1\t2\n", "5"},
      {{"--gaps", "state"}, "differences\tpairs\n0\t2\n1\t3\n2\t1\n", "5"},
      {{"--complete-deletion"}, "differences\tpairs\n0\t6\n", "2"},
      {{"--gaps=state", "--complete-deletion"}, "differences\tpairs\n0\t3\n1\t3\n", "3"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"a.fa"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // These samples have no moment estimates (variance below the mean): status 3.
    EXPECT_EQ(run_mismatch(dir, args).exit_status, 3);
    // The distribution is written although the status is 3; what is lacking is the set of starting
    // values, not the counts.
    EXPECT_EQ(read_file(dir.file("a_mismatch.xl")), c.distribution);
    EXPECT_EQ(stat_value(read_file(dir.file("a_stats.xl")), "sites_used"), c.sites_used);
  }
}

// taufit reads what mismatch writes, for every model, with tables that mutab
// makes from the arguments mismatch names.
TEST(MismatchCli, TaufitReadsTheInputFileOfEachModel) {
  TempDir dir;
  // 12 sites; the --start values spare the moment estimates.
  write_file(dir.file("s.fa"),
             ">a\nACGTACGTACGT\n>b\nACGTACGTACGA\n>c\nACGAACGTTCGT\n>d\nTCGTACGAACGT\n>e\nACGTACGTACGT\n");
  // mutab's dialogue: homogeneous tables H1 ... H12, then the gamma table of 12 sites.
  ASSERT_EQ(run_program(MUTAB_BIN, {}, "1\n12\n0.95\nq\n", dir.path()).exit_status, 0);
  // The alpha 0.5 typed here has to agree with the --alpha 0.5 case below. Both dialogues run in
  // dir, where taufit later looks for the tables.
  ASSERT_EQ(run_program(MUTAB_BIN, {}, "2\n12\n0.5\n0.95\nq\n", dir.path()).exit_status, 0);
  // Tables are named in the order of the class sizes. Model 2 derives its second one, 12 - 4 = 8,
  // while model 4 is given all three: 3 + 5 + 4 = 12. The last case has no --model and relies on
  // the default, 5.
  const struct {
    std::vector<std::string> model;
    const char* number;
    const char* tables;
  } cases[] = {
      {{"--model", "2", "--m1", "4", "--r", "3"}, "2", "H4.txt H8.txt"},
      {{"--model", "3", "--m1", "4", "--m2", "5", "--r", "3"}, "3", "H4.txt H5.txt"},
      {{"--model", "4", "--m1", "3", "--m2", "5", "--m3", "4", "--r1", "3", "--r2", "2"}, "4", "H3.txt H5.txt H4.txt"},
      {{"--alpha", "0.5"}, "5", "Gam_H12.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    std::vector<std::string> args = {"s.fa", "--start", "0.5,0.3,50"};
    args.insert(args.end(), c.model.begin(), c.model.end());
    const RunResult r = run_mismatch(dir, args);
    ASSERT_EQ(r.exit_status, 0) << r.err << r.out;
    EXPECT_EQ(stat_value(read_file(dir.file("s_stats.xl")), "h_tables"), c.tables);
    // The bias 0.95 is the one the tables were made with.
    const RunResult t = run_program(TAUFIT_BIN, {"s.txt", "0", c.number, "0.95"}, "", dir.path());
    EXPECT_EQ(t.exit_status, 0);
    // Looked for besides the status, so that a run that gives up but still exits with 0 fails the
    // test.
    EXPECT_EQ(t.out.find("aborting"), std::string::npos) << t.out;
    const std::vector<std::string> glob = lines_of(read_file(dir.file("glob_res.xl")));
    ASSERT_FALSE(glob.empty());
    EXPECT_EQ(glob.back().substr(0, 6), "s.txt\t") << glob.back();
    // Removed so that the next model cannot pass on the row this one left behind.
    std::remove(dir.file("glob_res.xl").c_str());
  }
}

// Two sequences `apart` differences apart on `sites` sites (the rest the same).
std::string two_apart(int sites, int apart) {
  // Builds the second sequence as apart Cs followed by As, against a first one of As alone:
  // two_apart(130, 120) gives 120 Cs and 10 As. Needs 0 <= apart <= sites, because a negative
  // count cast to size_t would ask for a huge string.
  return ">a\n" + std::string(static_cast<size_t>(sites), 'A') + "\n>b\n" +
         std::string(static_cast<size_t>(apart), 'C') +
         std::string(static_cast<size_t>(sites - apart), 'A') + "\n";
}

// More than 99 classes: the n-rate model takes them with the table it
// names; the four-rate model does not (model 5 is named as the way out); and
// where no model can hold the sample the run fails (status 1) with the
// reason on standard error, the other files written and no stale input left.
TEST(MismatchCli, TooManyCountLinesWritesTheRestAndSaysWhy) {
  TempDir dir;
  write_file(dir.file("far.fa"), two_apart(130, 120));
  // Two sequences make one pair, so the variance is 0 and no moment estimates exist; --start
  // supplies the values. The 121 count lines fit the 130-site table of the default model.
  RunResult r = run_mismatch(dir, {"far.fa", "--start", "100,5,500"});
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("taufit needs           Gam_H130.txt (mutab --gamma 130 --alpha 0.25 --bias TB)"),
            std::string::npos)
      << r.out;
  // The end of the counts: no pair with 119 differences, one pair with 120.
  EXPECT_NE(read_file(dir.file("far.txt")).find("\n0\n1\n"), std::string::npos);

  // The same sample with class sizes that add up to 130 sites. Its 121 count lines exceed the
  // four-rate limit of 99, so the input file is refused but the run still counts as partly done:
  // status 3.
  r = run_mismatch(dir, {"far.fa", "--start", "100,5,500", "--model", "4", "--m1", "30", "--m2",
                         "50", "--m3", "50", "--r1", "3", "--r2", "2"});
  EXPECT_EQ(r.exit_status, 3);
  const std::string why =
      "no taufit input file: the distribution needs 121 count lines (0 to 120 differences); the "
      "four-rate model takes at most 99: model 5 takes up to 999";
  EXPECT_NE(r.out.find("  NOTE: " + why + "\n"), std::string::npos) << r.out;
  // The run before wrote this file, so its absence shows that an old input is removed when no new
  // one can be made.
  EXPECT_FALSE(file_exists(dir.file("far.txt")));
  EXPECT_NE(read_file(dir.file("far_stats.xl")).find("note\t" + why + "\n"), std::string::npos);

  write_file(dir.file("farther.fa"), two_apart(1200, 1100));
  // Planted to stand for an earlier run's output; its removal is checked at the end of the test.
  write_file(dir.file("farther.txt"), "stale input file of an earlier run\n");
  r = run_mismatch(dir, {"farther.fa", "--start", "1000,5,500"});
  // Status 1 instead of 3, because no other choice of model would help: 1100 differences need 1101
  // lines and the largest limit is 999.
  EXPECT_EQ(r.exit_status, 1);
  const std::string none =
      "the distribution needs 1101 count lines (0 to 1100 differences): no model of taufit can "
      "hold it (at most 999, with model 5 and mutab --hits 1000): fit a shorter stretch of the "
      "alignment";
  EXPECT_NE(r.err.find("mismatch: farther: " + none + "\n"), std::string::npos) << r.err;

  // A pair that differs at every one of 130 sites: 131 count lines, one more
  // than taufit reads with the n-rate table of 130 sites. No input (it would
  // end taufit's run); the two-rate model is named as the way out.
  write_file(dir.file("every.fa"), two_apart(130, 130));
  r = run_mismatch(dir, {"every.fa", "--start", "100,5,500"});
  EXPECT_EQ(r.exit_status, 3) << r.out << r.err;
  EXPECT_NE(r.out.find("NOTE: no taufit input file: the distribution needs 131 count lines (0 to 130 "
                       "differences); with a table of 130 sites the n-rate model takes at most 130: the "
                       "two-rate model takes up to 199\n"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(file_exists(dir.file("every.txt")));
  // The way out named in the note, followed: 131 count lines are within the two-rate limit of 199,
  // so the input file now appears.
  r = run_mismatch(dir, {"every.fa", "--start", "100,5,500", "--model", "2", "--m1", "30", "--r", "3"});
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_TRUE(file_exists(dir.file("every.txt")));
  EXPECT_FALSE(file_exists(dir.file("farther.txt")));
  // The distribution is kept even though the run failed. The 21 characters compared are the
  // heading line, 18 with its newline, and the first row without its newline.
  EXPECT_EQ(read_file(dir.file("farther_mismatch.xl")).substr(0, 21), "differences\tpairs\n0\t0");
}

// --table-list: one row per table with the mutab arguments that make it
// alone; mutab run with each row's arguments makes exactly that file, and
// taufit then reads the input. Without the option no list is written.
TEST(MismatchCli, TableListNamesEachTableWithTheMutabArgumentsThatMakeIt) {
  TempDir dir;
  write_file(dir.file("s.fa"),
             ">a\nACGTACGTACGT\n>b\nACGTACGTACGA\n>c\nACGAACGTTCGT\n>d\nTCGTACGAACGT\n>e\nACGTACGTACGT\n");
  write_file(dir.file("far.fa"), two_apart(130, 120));
  // Past 959 sites mutab is told the sample's mean (made here in the slow tests only).
  write_file(dir.file("long.fa"), two_apart(1000, 50));
  // rows holds the expected list without its heading. In the model 4 case two classes have 3
  // sites, yet H3.txt is listed once. The last case has a single pair 50 apart, hence the sample
  // mean 50; its make is false, so its table is neither built nor fitted.
  const struct {
    std::vector<std::string> args;
    const char* model;
    std::vector<std::string> rows;
    bool make = true;
  } cases[] = {
      {{"s.fa", "--start", "0.5,0.3,50", "--model", "2", "--m1", "4", "--r", "3"}, "2",
       {"H4.txt\t--homogeneous 4", "H8.txt\t--homogeneous 8"}},
      {{"s.fa", "--start", "0.5,0.3,50", "--model", "4", "--m1", "3", "--m2", "5", "--m3", "3", "--r1", "3",
        "--r2", "2"},
       "4",
       {"H3.txt\t--homogeneous 3", "H5.txt\t--homogeneous 5"}},
      {{"far.fa", "--start", "100,5,500", "--alpha", "0.5"}, "5", {"Gam_H130.txt\t--gamma 130 --alpha 0.5"}},
      {{"long.fa", "--start", "40,5,500"}, "5", {"Gam_H1000.txt\t--gamma 1000 --alpha 0.25 --sample-mean 50"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " model " + c.model);
    // A fresh folder per case, so taufit cannot find a table that an earlier case left there.
    TempDir run;
    std::vector<std::string> args = c.args;
    args.push_back("--table-list");
    write_file(run.file("s.fa"), read_file(dir.file("s.fa")));
    write_file(run.file("far.fa"), read_file(dir.file("far.fa")));
    write_file(run.file("long.fa"), read_file(dir.file("long.fa")));
    const RunResult r = run_mismatch(run, args);
    ASSERT_EQ(r.exit_status, 0) << r.err << r.out;
    // Drops the three characters of '.fa' to get the base name of the outputs.
    const std::string base = c.args[0].substr(0, c.args[0].size() - 3);
    const std::vector<std::string> list = lines_of(read_file(run.file(base + "_tables.tsv")));
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list[0], "table\tmutab_arguments");
    // Compares the whole list, so a surplus row, a repeated table or another order fails as well.
    EXPECT_EQ(std::vector<std::string>(list.begin() + 1, list.end()), c.rows);
    EXPECT_NE(r.out.find(base + "_tables.tsv"), std::string::npos) << r.out;
    if (!c.make) continue;
    for (std::size_t k = 1; k < list.size(); ++k) {
      // Each row's arguments, word by word, make that one table.
      TempDir tables;
      // Splitting at white space takes the tab and the blanks alike: 'H4.txt', tab, '--homogeneous
      // 4' gives the file name H4.txt and then two arguments.
      std::istringstream words(list[k]);
      std::string name, word;
      words >> name;
      std::vector<std::string> mutab_args;
      while (words >> word) mutab_args.push_back(word);
      // The list leaves the bias out, so it is added here with the value taufit is given below.
      mutab_args.insert(mutab_args.end(), {"--bias", "0.95"});
      ASSERT_EQ(run_program(MUTAB_BIN, mutab_args, "", tables.path()).exit_status, 0) << list[k];
      EXPECT_TRUE(file_exists(tables.file(name))) << list[k];
      // A file that exists but holds two lines or fewer does not count as a table.
      EXPECT_EQ(lines_of(read_file(tables.file(name))).size() > 2, true);
      // Copied next to the input file, since taufit runs in that folder; all tables must be there
      // before it starts.
      write_file(run.file(name), read_file(tables.file(name)));
    }
    const RunResult t = run_program(TAUFIT_BIN, {base + ".txt", "0", c.model, "0.95"}, "", run.path());
    EXPECT_EQ(t.exit_status, 0);
    EXPECT_NE(read_file(run.file(base + "_res.xl")).find("Estimated parameters:"), std::string::npos) << t.out;
  }

  // Without the option: no list. Where no input can be written: no list,
  // and a stale one from an earlier run goes.
  RunResult r = run_mismatch(dir, {"s.fa", "--start", "0.5,0.3,50"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_FALSE(file_exists(dir.file("s_tables.tsv")));
  write_file(dir.file("far_tables.tsv"), "stale\n");
  // Needs 121 count lines where the four-rate model takes 99, so there is no input file and the
  // list asked for has nothing to serve.
  r = run_mismatch(dir, {"far.fa", "--start", "100,5,500", "--table-list", "--model", "4", "--m1", "30",
                         "--m2", "50", "--m3", "50", "--r1", "3", "--r2", "2"});
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_FALSE(file_exists(dir.file("far_tables.tsv")));
}

TEST(MismatchCli, NoMomentEstimatesWithoutStartValues) {
  TempDir dir;
  // Every pair differs at 2 sites: variance 0 below the mean 2.
  write_file(dir.file("flat.fa"), ">a\nAAAA\n>b\nCCAA\n>c\nCACA\n");
  // Without --start the program has to form theta0 = sqrt(0 - 2), which it cannot; the
  // distribution is written all the same.
  RunResult r = run_mismatch(dir, {"flat.fa"});
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_NE(r.out.find("  starting values        none: the variance of the pairwise differences (0) "
                       "is not above their mean (2): theta0 = sqrt(variance - mean) cannot be formed\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("give them with --start T,TH0,TH1"), std::string::npos);
  EXPECT_FALSE(file_exists(dir.file("flat.txt")));
  EXPECT_TRUE(file_exists(dir.file("flat_mismatch.xl")));

  r = run_mismatch(dir, {"flat.fa", "--start", "1.5,0.5,40"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  // The complete input file: 4 sites, the default alpha, the table name, the starting values as
  // given, then the counts for 0, 1 and 2 differences. All three pairs are in the last class.
  EXPECT_EQ(read_file(dir.file("flat.txt")), "4\n0.25\nGam_H4.txt\n1.5 0.5 40\n0\n0\n3\n");
}

TEST(MismatchCli, BadArgumentsPrintTheUsage) {
  TempDir dir;
  // A valid alignment, so the failures below come from the command line and not from the data.
  write_file(dir.file("a.fa"), ">a\nACGT\n>b\nACGA\n");
  // Short options are reported by their long name, as -o is by --out-dir. After a first '--'
  // everything is a file name, so a second '--' counts as a second alignment.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "no alignment file given"},
      {{"a.fa", "b.fa"}, "one alignment file only ('b.fa' is a second)"},
      {{"a.fa", "--bogus"}, "unknown option '--bogus'"},
      {{"a.fa", "--format", "genbank"}, "unknown --format 'genbank'"},
      {{"a.fa", "--gaps", "fifth"}, "--gaps takes missing or state, not 'fifth'"},
      {{"a.fa", "--model", "7"}, "--model takes 2, 3, 4 or 5, not '7'"},
      {{"a.fa", "--model", "2", "--m1", "3"}, "model 2 needs --r"},
      {{"a.fa", "--m1", "3"}, "--m1 does not belong to model 5 (the default; --model chooses another)"},
      {{"a.fa", "--model", "3", "--alpha", "1", "--m1", "1", "--m2", "1", "--r", "2"},
       "--alpha does not belong to model 3"},
      {{"a.fa", "--alpha", "-1"}, "--alpha needs a number above 0, not '-1'"},
      {{"a.fa", "--alpha", "0.5x"}, "--alpha needs a number above 0, not '0.5x'"},
      {{"a.fa", "--m1"}, "--m1 needs a value"},
      {{"a.fa", "--threads", "0"}, "--threads needs a whole number above 0, not '0'"},
      {{"a.fa", "--start", "1,2"}, "--start takes three numbers tau,theta0,theta1, not '1,2'"},
      {{"a.fa", "--start", "1,0,3"}, "--start theta0 needs a number above 0, not '0'"},
      {{"a.fa", "--start", "1,2,3", "--theta1", "9"}, "--theta1 and --start cannot be used together"},
      {{"a.fa", "--prefix", "x/y"}, "--prefix needs a file name without '/'"},
      {{"a.fa", "--complete-deletion=yes"}, "--complete-deletion takes no value"},
      {{"-a.fa"}, "unknown option '-a.fa'"},
      {{"a.fa", "-o"}, "--out-dir needs a value"},
      {{"a.fa", "--help=1"}, "--help takes no value"},
      {{"--", "a.fa", "--", "b.fa"}, "one alignment file only ('--' is a second)"},
      {{"a.fa", "--threads", "2", "--bogus", "x"}, "unknown option '--bogus'"},
  };
  for (const auto& c : cases) {
    const RunResult r = run_mismatch(dir, c.args);
    EXPECT_EQ(r.exit_status, 2) << c.message;
    // Compares the first line of standard error alone, because the usage text follows it.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), std::string("mismatch: ") + c.message);
    EXPECT_NE(r.err.find("usage: mismatch [options] ALIGNMENT "), std::string::npos);
    EXPECT_EQ(r.out, "");
  }
  // No case may have written results, although most of them name a readable alignment.
  EXPECT_FALSE(file_exists(dir.file("a_mismatch.xl")));
}

TEST(MismatchCli, HelpAndVersion) {
  TempDir dir;
  RunResult r = run_mismatch(dir, {"--help"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out.substr(0, 36), "usage: mismatch [options] ALIGNMENT ");
  // "--" ends the options: a file whose name starts with '-'.
  write_file(dir.file("-a.fa"), ">a\nACGT\n>b\nACGA\n");
  // The status is not checked: one pair has variance 0 below its mean 1, so there are no starting
  // values, but the distribution is still written. The output name keeps the leading dash.
  r = run_mismatch(dir, {"--", "-a.fa"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir.file("-a_mismatch.xl")), "differences\tpairs\n0\t0\n1\t1\n");
  r = run_mismatch(dir, {"--version"});
  EXPECT_EQ(r.exit_status, 0);
  // Compares with the version constant of the build, so the test needs no change when the version
  // does.
  EXPECT_EQ(r.out, std::string("mismatch ") + PROJECT_VERSION_STRING + "\n");
}

// Gaps at the ends of a sequence are missing data under --gaps state too;
// the counts below are worked out by hand, site by site.
TEST(MismatchCli, TerminalGapsAreMissingData) {
  TempDir dir;
  // s2 lacks its first two sites and s3 its last two; s4 has one gap inside the row, at site 4.
  write_file(dir.file("t.fa"), ">s1\nACGTACGT\n>s2\n--GTACGT\n>s3\nACGTAC--\n>s4\nACG-ACGT\n");
  // With ends as states the differences add up by region: s2-s3 has 2 at the left and 2 at the
  // right, and s2-s4 has 2 at the left and the inner gap, 3 in all. Without --gaps state no gap
  // counts, so all six pairs are equal.
  const struct {
    std::vector<std::string> options;
    const char* distribution;
  } cases[] = {
      // Pairs: s1-s4, s2-s4 and s3-s4 differ at the inner gap only.
      {{"--gaps", "state"}, "differences\tpairs\n0\t3\n1\t3\n"},
      {{"--gaps", "state", "--terminal-gaps", "missing"}, "differences\tpairs\n0\t3\n1\t3\n"},
      // Ends as states: s1-s2 2, s1-s3 2, s1-s4 1, s2-s3 4, s2-s4 3, s3-s4 3.
      {{"--gaps", "state", "--terminal-gaps", "state"},
       "differences\tpairs\n0\t0\n1\t1\n2\t2\n3\t2\n4\t1\n"},
      {{}, "differences\tpairs\n0\t6\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"t.fa"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = run_mismatch(dir, args);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir.file("t_mismatch.xl")), c.distribution) << args.size();
  }
  const RunResult r = run_mismatch(dir, {"t.fa", "--terminal-gaps", "end"});
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "mismatch: --terminal-gaps takes missing or state, not 'end'");
}

// A file that cannot be written: the reason is kept, and with groups the
// message says which groups' files are whole; status 4 once files were
// written, 1 when none was.
TEST(MismatchCli, WriteFailuresSayWhatIsOnDisk) {
  TempDir dir;
  write_file(dir.file("ok.fa"), ">a\nACGT\n>b\nACGA\n>c\nACGG\n>d\nACCA\n");
  write_file(dir.file("g.txt"), "a g1\nb g1\nc g2\nd g2\n");
  // A directory in the place of an output file makes opening it for writing fail whatever the
  // user's rights are. It blocks the second group, so the first one is already complete when the
  // failure comes.
  ASSERT_EQ(mkdir(dir.file("ok_g2_stats.xl").c_str(), 0755), 0);
  RunResult r = run_mismatch(dir, {"ok.fa", "--groups", "g.txt"});
  EXPECT_EQ(r.exit_status, 4);
  EXPECT_EQ(r.err,
            "mismatch: ./ok_g2_stats.xl: cannot write the file: Is a directory\n"
            "mismatch: files written in full before the failure: ok_g1; the other groups' files are "
            "not written or not all written\n");
  EXPECT_TRUE(file_exists(dir.file("ok_g1_stats.xl")));

  // Here the distribution file itself is blocked. Status 1 says that nothing was written, so this
  // file has to be tried before the others.
  ASSERT_EQ(mkdir(dir.file("ok_mismatch.xl").c_str(), 0755), 0);
  r = run_mismatch(dir, {"ok.fa"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "mismatch: ./ok_mismatch.xl: cannot write the file: Is a directory\n");
}

TEST(MismatchCli, BadInputWritesNothing) {
  TempDir dir;
  write_file(dir.file("a.fa"), ">a\nACGT\n>b\nACG\n");
  write_file(dir.file("ok.fa"), ">a\nACGT\n>b\nACGA\n");
  // The first line is good and the second is not, so output for pop1 would show that work began
  // before the whole groups file was checked.
  write_file(dir.file("g.txt"), "a pop1\nzz pop2\n");
  // The base name x would give the taufit input file the name x.txt, the alignment itself. The
  // program has to refuse before it opens any output.
  write_file(dir.file("x.txt"), ">a\nACGT\n>b\nACGA\n>c\nACCA\n");
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"none.fa"}, "mismatch: none.fa: cannot open: No such file or directory\n"},
      {{"a.fa"},
       "mismatch: a.fa: cannot read as FASTA, line 3: sequences of unequal length: 'a' has 4 sites, "
       "'b' has 3; expected aligned sequences of one length\n"},
      {{"ok.fa", "--groups", "g.txt"}, "mismatch: g.txt, line 2: no sequence named 'zz' in the alignment\n"},
      {{"ok.fa", "--groups", "none.txt"}, "mismatch: none.txt: cannot open: No such file or directory\n"},
      {{"x.txt"},
       "mismatch: ./x.txt: is an input file; give --prefix or --out-dir so that the outputs go elsewhere\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = run_mismatch(dir, c.args);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, c.message);
  }
  EXPECT_FALSE(file_exists(dir.file("a_mismatch.xl")));
  EXPECT_FALSE(file_exists(dir.file("ok_pop1_mismatch.xl")));
  // The refused alignment must still have its full content, not merely exist.
  EXPECT_EQ(read_file(dir.file("x.txt")), ">a\nACGT\n>b\nACGA\n>c\nACCA\n");
}

}  // namespace
