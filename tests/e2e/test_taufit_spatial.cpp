// --expansion and --start-m end to end: refused forms, and a spatial fit of
// a two-rate sample read back from the result file and the JSON document.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/run_program.h"

namespace {

using nlohmann::json;
using testsupport::file_exists;
using testsupport::read_file;
using testsupport::run_program;
using testsupport::RunResult;
using testsupport::TempDir;

const std::string kData = std::string(DATA_DIR) + "/estimation";
const std::vector<std::string> kFiles = {"H10.txt", "H20.txt", "sample2.txt"};

struct Refused {
  std::vector<std::string> args;
  std::string message;  // part of the message on standard error
};

TEST(TaufitSpatial, FaultyFormsAreRefusedBeforeAnythingIsWritten) {
  const Refused cases[] = {
      {{"--expansion", "sideways", "sample2.txt", "0", "2", "0.95"},
       "option --expansion: unknown model 'sideways'; the models are constant, demographic, "
       "exponential, spatial, both, all"},
      {{"--start-m", "2", "sample2.txt", "0", "2", "0.95"},
       "option --start-m needs --expansion spatial or both"},
      {{"--expansion", "spatial", "--start-m", "-1", "sample2.txt", "0", "2", "0.95"},
       "option --start-m needs a number of at least 0, not '-1'"},
      {{"--demes", "50", "sample2.txt", "10", "2", "0.95"},
       "option --demes needs --expansion spatial, both or a list with spatial"},
      {{"--expansion", "spatial", "--demes", "1", "sample2.txt", "10", "2", "0.95"},
       "option --demes needs a whole number from 2 to 1000000000, not '1'"},
      {{"--expansion", "spatial", "--demes", "1e3", "sample2.txt", "10", "2", "0.95"},
       "option --demes needs a whole number from 2 to 1000000000, not '1e3'"},
      {{"--expansion", "spatial", "--refine", "--no-refine", "sample2.txt", "0", "2", "0.95"},
       "options --refine and --no-refine cannot be used together"},
      {{"--calibrate", "--no-refine", "sample2.txt", "10", "2", "0.95"},
       "option --no-refine cannot be used with --calibrate"},
  };
  for (const Refused& c : cases) {
    TempDir dir;
    testsupport::copy_files(kData, kFiles, dir.path());
    const RunResult r = run_program(TAUFIT_BIN, c.args, "", dir.path());
    EXPECT_EQ(r.exit_status, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(file_exists(dir.file("sample2_res.xl"))) << c.message;
    EXPECT_FALSE(file_exists(dir.file("glob_res.xl"))) << c.message;
  }
}

// The value after "label" on the line that starts with it, as text.
std::string value_after(const std::string& text, const std::string& label) {
  const size_t at = text.find(label);
  if (at == std::string::npos) return "";
  const size_t from = at + label.size();
  return text.substr(from, text.find('\n', from) - from);
}

std::string g(double v) {
  std::ostringstream s;
  s << static_cast<float>(v);
  return s.str();
}

// The words of a limit named in the JSON, for an estimate and for an
// interval's side, as the console and the result file say them.
std::string estimate_words(const json& limit) {
  const std::string k = limit.get<std::string>();
  if (k == "floor") return "at the floor of the search, not bounded by the data";
  if (k == "refine_cap") return "at the refine cap, not bounded by the data";
  if (k == "table_reach") return "at the reach of the H table, not bounded by the data";
  return "?" + k;
}
std::string side_text(const json& row, bool lower) {
  const json& limit = row[lower ? "lower_limit" : "upper_limit"];
  if (limit.is_null()) return g(row[lower ? "lower" : "upper"].get<double>());
  const std::string k = limit.get<std::string>();
  if (k == "floor") return "not bounded by the data (at the floor of the search)";
  if (k == "refine_cap") return "not bounded by the data (at the refine cap)";
  if (k == "bootstrap_range_end")
    return lower ? "beyond the bootstrap range (below the smallest replicate)"
                 : "beyond the bootstrap range (above the largest replicate)";
  return "?" + k;
}
// M and, at a limit, its words in parentheses.
std::string M_text(const json& fit) {
  const json& limit = fit["limits"]["M"];
  return g(fit["M"].get<double>()) + (limit.is_null() ? "" : " (" + estimate_words(limit) + ")");
}


// --expansion demographic is the default run: the same files, byte for byte.
TEST(TaufitSpatial, DemographicIsTheDefaultRun) {
  std::string files[2][2];
  const std::vector<std::string> forms[2] = {{}, {"--expansion", "demographic"}};
  for (int f = 0; f < 2; ++f) {
    TempDir dir;
    testsupport::copy_files(kData, kFiles, dir.path());
    std::vector<std::string> args = forms[f];
    for (const char* a : {"sample2.txt", "0", "2", "0.95"}) args.push_back(a);
    const RunResult r = run_program(TAUFIT_BIN, args, "", dir.path());
    ASSERT_EQ(r.exit_status, 0) << r.err;
    files[f][0] = read_file(dir.file("sample2_res.xl"));
    files[f][1] = read_file(dir.file("glob_res.xl"));
  }
  EXPECT_FALSE(files[0][0].empty());
  EXPECT_EQ(files[1][0], files[0][0]);
  EXPECT_EQ(files[1][1], files[0][1]);
}

struct Fit {
  RunResult r;
  std::string result;
  json doc;
};

Fit run_fit(const std::vector<std::string>& options) {
  TempDir dir;
  testsupport::copy_files(kData, kFiles, dir.path());
  std::vector<std::string> args = options;
  for (const char* a : {"--json", "run.json", "sample2.txt", "0", "2", "0.95"}) args.push_back(a);
  Fit f;
  f.r = run_program(TAUFIT_BIN, args, "", dir.path(), 300);
  f.result = read_file(dir.file("sample2_res.xl"));
  f.doc = json::parse(read_file(dir.file("run.json")));
  return f;
}

// The spatial fit is new: it refines by default (the run report's refine
// lines and the JSON's fit.refine), unless --no-refine.
TEST(TaufitSpatial, SpatialFitRefinesUnlessNoRefine) {
  const Fit refined = run_fit({"--seed", "1", "--expansion", "spatial"});
  ASSERT_EQ(refined.r.exit_status, 0) << refined.r.err;
  EXPECT_FALSE(refined.doc["fit"]["refine"].is_null());
  EXPECT_TRUE(refined.doc["settings"]["refine"].get<bool>());
  EXPECT_NE(refined.result.find("\nmodel fit refine SSD refined:\t"), std::string::npos);
  const Fit plain = run_fit({"--seed", "1", "--expansion", "spatial", "--no-refine"});
  ASSERT_EQ(plain.r.exit_status, 0) << plain.r.err;
  EXPECT_TRUE(plain.doc["fit"]["refine"].is_null());
  EXPECT_EQ(plain.result.find("refine SSD"), std::string::npos);
  // The optimiser's fit is at least as low.
  EXPECT_LE(refined.doc["fit"]["ssd"].get<double>(), plain.doc["fit"]["ssd"].get<double>());
}

// Its bootstrap keeps the refits whose search stopped at the step limit, as
// the demographic one does with --refine: on this sample every refit of
// the search alone stops there, none is dropped with the optimiser.
TEST(TaufitSpatial, SpatialBootstrapKeepsRefitsAtTheStepLimit) {
  for (bool refine : {true, false}) {
    TempDir dir;
    testsupport::copy_files(kData, kFiles, dir.path());
    std::vector<std::string> args = {"--seed", "1", "--expansion", "spatial", "--json", "run.json"};
    if (!refine) args.push_back("--no-refine");
    for (const char* a : {"sample2.txt", "20", "2", "0.95"}) args.push_back(a);
    const RunResult r = run_program(TAUFIT_BIN, args, "", dir.path(), 300);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const json doc = json::parse(read_file(dir.file("run.json")));
    EXPECT_EQ(doc["bootstrap"]["accepted"], 20);
    EXPECT_EQ(doc["bootstrap"]["refits_refined"].get<bool>(), refine);
    if (refine) {
      EXPECT_EQ(doc["bootstrap"]["refits_not_converged"], 0);
    } else {
      EXPECT_GT(doc["bootstrap"]["refits_not_converged"].get<int>(), 0);
    }
  }
}

TEST(TaufitSpatial, SpatialFitIsWrittenWithItsMigrationParameter) {
  const Fit demographic = run_fit({});
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--expansion", "spatial"},
        std::vector<std::string>{"--expansion", "spatial", "--start-m", "4", "--refine"}}) {
    const Fit f = run_fit(options);
    ASSERT_EQ(f.r.exit_status, 0) << f.r.err;
    const json& fit = f.doc["fit"];
    EXPECT_EQ(f.doc["model"]["expansion"], "spatial");
    const double start_m = options.size() > 2 ? 4.0 : 1.0;
    EXPECT_EQ(fit["initial"]["M"].get<double>(), start_m);
    ASSERT_TRUE(fit["M"].is_number());
    EXPECT_GE(fit["M"].get<double>(), 0.0);
    EXPECT_EQ(value_after(f.result, "Expansion:\t"),
              "spatial (demes linked by migration, M = 2Nm)");
    EXPECT_EQ(value_after(f.result, "\tM=\t"), g(fit["M"].get<double>()));
    EXPECT_EQ(value_after(f.result, "\tTau=\t"), g(fit["tau"].get<double>()));
    // The run report says M in words at a limit (M = 0 is the floor of its box).
    EXPECT_EQ(value_after(f.result, "expansion:\tspatial\tM "),
              (fit["limits"]["M"].is_null() ? g(fit["M"].get<double>())
                                            : estimate_words(fit["limits"]["M"])) +
                  " (M = 2Nm)");

    // The SSD is the sum of squares over the classes it names, from the
    // document's observed and expected frequencies.
    const std::vector<double> obs = f.doc["distribution"]["observed"];
    const std::vector<double> exp = f.doc["distribution"]["expected"];
    const int classes = fit["ssd_classes"];
    ASSERT_EQ(obs.size(), exp.size());
    ASSERT_LE(classes, static_cast<int>(obs.size()));
    double ssd = 0.0, total = 0.0;
    for (int i = 0; i < classes; ++i) ssd += (exp[i] - obs[i]) * (exp[i] - obs[i]);
    for (double e : exp) total += e;
    EXPECT_NEAR(fit["ssd"].get<double>(), ssd, 1e-5 * ssd);
    // Frequencies of 0 .. K - 1 differences: nearly all of the distribution.
    EXPECT_NEAR(total, 1.0, 1e-3);
    // With M = 0 the spatial expansion is the demographic one, so its
    // least-squares fit cannot be worse than that one's.
    EXPECT_LE(fit["ssd"].get<double>(),
              demographic.doc["fit"]["ssd"].get<double>() * (1.0 + 1e-3));
  }
  // --quiet names M on the estimates line, with the digits of the JSON.
  const Fit quiet = run_fit({"--quiet", "--expansion", "spatial"});
  ASSERT_EQ(quiet.r.exit_status, 0) << quiet.r.err;
  const json& qfit = quiet.doc["fit"];
  const std::string line = "Estimates: tau " + g(qfit["tau"].get<double>()) + ", theta0 " +
                           g(qfit["theta0"].get<double>()) + ", theta1 " +
                           g(qfit["theta1"].get<double>()) + ", M " + M_text(qfit) +
                           " (spatial expansion)";
  EXPECT_NE(quiet.r.out.find(line), std::string::npos) << line << "\n" << quiet.r.out;
  // Without the option the document says nothing of an expansion kind.
  EXPECT_FALSE(demographic.doc["model"].contains("expansion"));
  EXPECT_FALSE(demographic.doc["fit"].contains("M"));
}

// Fields of a tab-separated line.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string f; std::getline(in, f, '\t');) out.push_back(f);
  return out;
}

// The bootstrap of the range expansion: each block of intervals has a row
// for M whose bounds are the percentiles of the refitted M of the accepted
// replicates, and the P-value is the share of them fitting worse than the
// data; both re-derived from the replicate dump.  The same on 1 and 2
// threads.
TEST(TaufitSpatial, BootstrapGivesIntervalsOfMAndTheFitTest) {
  const int B = 16;
  std::string files[2];
  const char* threads[2] = {"1", "2"};
  for (int t = 0; t < 2; ++t) {
    TempDir dir;
    testsupport::copy_files(kData, kFiles, dir.path());
    const RunResult r = run_program(
        TAUFIT_BIN,
        {"--seed", "7", "--threads", threads[t], "--expansion", "spatial", "--demes", "200",
         "--dump-replicates", "dump.txt", "--json", "run.json", "sample2.txt", std::to_string(B),
         "2", "0.95"},
        "", dir.path(), 300);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::string result = read_file(dir.file("sample2_res.xl"));
    files[t] = result;
    if (t == 1) break;

    // The refitted values and SSDs of the accepted replicates.
    std::istringstream dump(read_file(dir.file("dump.txt")));
    std::string line;
    std::getline(dump, line);
    const std::vector<std::string> head = fields(line);
    ASSERT_GE(head.size(), 7u);
    EXPECT_EQ(head[5], "M");
    EXPECT_EQ(head[6], "ssd");
    std::vector<double> Ms, ssds;
    while (std::getline(dump, line)) {
      const std::vector<std::string> f = fields(line);
      if (f.size() > 6 && f[1] == "accepted") {
        Ms.push_back(std::stod(f[5]));
        ssds.push_back(std::stod(f[6]));
      }
    }
    ASSERT_EQ(static_cast<int>(Ms.size()), B);
    std::sort(Ms.begin(), Ms.end());
    // The SSD of the fit to the data: the second "SSd:" line.
    const size_t after = result.find("After estimation:");
    ASSERT_NE(after, std::string::npos);
    const double data_ssd = std::stod(value_after(result.substr(after), "\t SSd:\t"));
    int worse = 0;
    for (double v : ssds) worse += v > static_cast<float>(data_ssd) ? 1 : 0;
    EXPECT_EQ(value_after(result, "\nP="), g(static_cast<double>(worse) / B));

    const std::string M_fit = value_after(result, "\tM=\t");
    EXPECT_EQ(value_after(result, "spatial bootstrap:\t").substr(0, 10), "200 demes\t");
    const json doc = json::parse(read_file(dir.file("run.json")));
    EXPECT_EQ(doc["model"]["demes"], 200);
    EXPECT_EQ(g(doc["bootstrap"]["p_value"].get<double>()), value_after(result, "\nP="));
    const json& intervals = doc["bootstrap"]["intervals"];
    ASSERT_EQ(intervals.size(), 3u);
    size_t from = 0;
    int level = 0;
    for (float alpha : {0.01f, 0.05f, 0.1f}) {
      from = result.find("alpha=\t" + g(alpha), from);
      ASSERT_NE(from, std::string::npos) << alpha;
      const std::vector<std::string> row = fields(value_after(result.substr(from), "\nM\t"));
      ASSERT_EQ(row.size(), 3u) << alpha;
      EXPECT_EQ(row[0], M_fit);
      // Percentile positions int(alpha/2 B) and int((1 - alpha/2) B), alpha
      // in single precision as the program holds it.
      const double a = alpha;
      const int low = static_cast<int>(a * 0.5 * B);
      int up = static_cast<int>((1.0 - a * 0.5) * B);
      if (up == B) up = B - 1;
      EXPECT_EQ(row[1], g(Ms[low])) << alpha;
      EXPECT_EQ(row[2], g(Ms[up])) << alpha;
      const json& M = intervals[level++]["M"];
      EXPECT_EQ(g(M["estimate"].get<double>()), row[0]);
      // A side at a limit is null with its limit named; the result file keeps the number.
      for (const char* side : {"lower", "upper"})
        EXPECT_EQ(M[side].is_null(), !M[std::string(side) + "_limit"].is_null()) << side;
      if (!M["lower"].is_null()) {
        EXPECT_EQ(g(M["lower"].get<double>()), row[1]);
      }
      if (!M["upper"].is_null()) {
        EXPECT_EQ(g(M["upper"].get<double>()), row[2]);
      }
      if (static_cast<int>(low) == 0) {
        EXPECT_FALSE(M["lower_limit"].is_null());
      }
    }
  }
  EXPECT_EQ(files[0], files[1]);

  // --quiet gives M's intervals beside the others, as the JSON has them, and
  // none of the replicates' progress.
  TempDir dir;
  testsupport::copy_files(kData, kFiles, dir.path());
  const RunResult q = run_program(
      TAUFIT_BIN,
      {"--seed", "7", "--quiet", "--expansion", "spatial", "--json", "run.json", "sample2.txt",
       std::to_string(B), "2", "0.95"},
      "", dir.path(), 300);
  ASSERT_EQ(q.exit_status, 0) << q.err;
  const json M95 = json::parse(read_file(dir.file("run.json")))["bootstrap"]["intervals"][1]["M"];
  const std::string M_interval =
      ", M [" + side_text(M95, true) + ", " + side_text(M95, false) + "]\n";
  const size_t at = q.out.find("  95%: tau [");
  ASSERT_NE(at, std::string::npos) << q.out;
  EXPECT_EQ(q.out.compare(q.out.find('\n', at) + 1 - M_interval.size(), M_interval.size(),
                          M_interval),
            0)
      << q.out;
  EXPECT_EQ(q.out.find("Building  genealogies"), std::string::npos) << q.out;
}

// --quiet --expansion both: the closing lines give the demographic fit, then
// the spatial one under its heading; the heading is not printed before them.
TEST(TaufitSpatial, QuietBothGivesEachFitUnderItsHeading) {
  TempDir dir;
  testsupport::copy_files(kData, kFiles, dir.path());
  const RunResult q =
      run_program(TAUFIT_BIN,
                  {"--seed", "7", "--quiet", "--expansion", "both", "--json", "run.json",
                   "sample2.txt", "4", "2", "0.95"},
                  "", dir.path(), 300);
  ASSERT_EQ(q.exit_status, 0) << q.err;
  const std::string heading = "The spatial expansion fitted to the same data (--expansion both):\n";
  const size_t at = q.out.find(heading);
  ASSERT_NE(at, std::string::npos) << q.out;
  EXPECT_EQ(q.out.find(heading, at + 1), std::string::npos) << q.out;
  const size_t first = q.out.find("Estimates: tau ");
  ASSERT_LT(first, at) << q.out;
  EXPECT_EQ(q.out.substr(first, q.out.find('\n', first) - first).find("spatial"),
            std::string::npos)
      << q.out;
  const std::string spatial = q.out.substr(at + heading.size());
  const json doc = json::parse(read_file(dir.file("run.json")));
  EXPECT_EQ(spatial.rfind("Estimates: tau ", 0), 0u) << spatial;
  EXPECT_NE(spatial.find(", M " + M_text(doc["expansion_comparison"]["spatial"]) +
                         " (spatial expansion)"),
            std::string::npos)
      << spatial;
}

struct RunFiles {
  RunResult r;
  std::string result, summary;
  json doc;
};

// An input and the tables its model reads.
struct Sample {
  std::string name;  // <name>.txt
  int model;
  std::vector<std::string> tables;
};

RunFiles run_in_dir(const Sample& sample, const std::vector<std::string>& options,
                    int bootstraps) {
  TempDir dir;
  std::vector<std::string> files = sample.tables;
  files.push_back(sample.name + ".txt");
  testsupport::copy_files(kData, files, dir.path());
  std::vector<std::string> args = options;
  for (const std::string& a : {std::string("--seed"), std::string("3"), std::string("--json"),
                               std::string("run.json"), sample.name + ".txt",
                               std::to_string(bootstraps), std::to_string(sample.model),
                               std::string("0.95")})
    args.push_back(a);
  RunFiles run;
  run.r = run_program(TAUFIT_BIN, args, "", dir.path(), 300);
  run.result = read_file(dir.file(sample.name + "_res.xl"));
  run.summary = read_file(dir.file("glob_res.xl"));
  run.doc = json::parse(read_file(dir.file("run.json")));
  return run;
}

// --expansion both: the demographic run's files as with --report, then the
// comparison, whose spatial row is what --expansion spatial finds with the
// same seed (also under gamma-distributed rates, which the demographic
// bootstrap draws before).
class BothExpansions : public testing::TestWithParam<Sample> {};

TEST_P(BothExpansions, AreFittedAndCompared) {
  const int B = 6;
  const Sample& sample = GetParam();
  const RunFiles demographic = run_in_dir(sample, {"--report"}, B);
  const RunFiles spatial = run_in_dir(sample, {"--expansion", "spatial"}, B);
  const RunFiles both = run_in_dir(sample, {"--expansion", "both"}, B);
  for (const RunFiles* r : {&demographic, &spatial, &both}) ASSERT_EQ(r->r.exit_status, 0) << r->r.err;

  ASSERT_EQ(both.result.substr(0, demographic.result.size()), demographic.result);
  const std::string section = both.result.substr(demographic.result.size());
  EXPECT_EQ(section.rfind("\nComparison of the expansions (the same data and classes)\n", 0), 0u)
      << section;
  EXPECT_EQ(both.summary, demographic.summary);
  for (const char* key : {"fit", "bootstrap", "distribution", "rogers_harpending"})
    EXPECT_EQ(both.doc[key], demographic.doc[key]) << key;

  const json& c = both.doc["expansion_comparison"];
  const json& d = c["demographic"];
  const json& s = c["spatial"];
  EXPECT_EQ(d["ssd"], demographic.doc["fit"]["ssd"]);
  EXPECT_EQ(d["p_value"], demographic.doc["bootstrap"]["p_value"]);
  EXPECT_FALSE(d.contains("M"));
  for (const char* key : {"tau", "theta0", "theta1", "M", "ssd"})
    EXPECT_EQ(s[key], spatial.doc["fit"][key]) << key;
  EXPECT_EQ(s["p_value"], spatial.doc["bootstrap"]["p_value"]);
  EXPECT_EQ(s["replicates"], B);
  EXPECT_EQ(s["intervals_95"]["M"]["upper"], spatial.doc["bootstrap"]["intervals"][1]["M"]["upper"]);
  const double ds = d["ssd"], ss = s["ssd"];
  EXPECT_EQ(c["lower_ssd"], ss < ds ? "spatial" : (ds < ss ? "demographic" : "equal"));

  // The table's rows: the estimates, SSD, P-value and replicates of each.
  const std::vector<std::string> row = fields(value_after(section, "\nspatial\t"));
  ASSERT_EQ(row.size(), 7u) << section;
  EXPECT_EQ(row[3], M_text(s));
  EXPECT_EQ(row[4], g(ss));
  EXPECT_EQ(row[5], g(s["p_value"].get<double>()));
  EXPECT_EQ(row[6], std::to_string(B));
  EXPECT_EQ(fields(value_after(section, "\ndemographic\t"))[3], "-");
  EXPECT_EQ(value_after(section, "lower SSD:\t").substr(0, c["lower_ssd"].get<std::string>().size()),
            c["lower_ssd"].get<std::string>());
}

INSTANTIATE_TEST_SUITE_P(TaufitSpatial, BothExpansions,
                         testing::Values(Sample{"sample2", 2, {"H10.txt", "H20.txt"}},
                                         Sample{"sample5", 5, {"Hom_H30.txt"}}));

}  // namespace
