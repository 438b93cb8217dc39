// --expansion with a list of models end to end: the run's own files are
// those of the run without the list, followed by the comparison section;
// the JSON document's expansion_comparison; the console's lines; the same
// numbers for any number of threads; refused lists.

#include <gtest/gtest.h>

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

struct run_files {
  RunResult run;
  std::string result, summary, json_text;
};

run_files run_with(const std::vector<std::string>& options) {
  TempDir dir;
  testsupport::copy_files(kData, kFiles, dir.path());
  std::vector<std::string> args = options;
  for (const char* a : {"--seed", "7", "--json", "run.json", "sample2.txt", "30", "2", "0.95"})
    args.push_back(a);
  run_files f;
  f.run = run_program(TAUFIT_BIN, args, "", dir.path());
  f.result = read_file(dir.file("sample2_res.xl"));
  f.summary = read_file(dir.file("glob_res.xl"));
  if (file_exists(dir.file("run.json"))) f.json_text = read_file(dir.file("run.json"));
  return f;
}

TEST(TaufitModels, ListAddsTheComparisonAfterTheRunsOwnFiles) {
  const run_files plain = run_with({});
  const run_files listed = run_with({"--expansion", "demographic,exponential,constant"});
  ASSERT_EQ(plain.run.exit_status, 0) << plain.run.err;
  ASSERT_EQ(listed.run.exit_status, 0) << listed.run.err;
  // The run's own result file and summary line, then the section; the list
  // is a run option that says limits, so its run report says them in words.
  const size_t at =
      listed.result.find("\nModels compared (--expansion demographic,exponential,constant):\n");
  ASSERT_NE(at, std::string::npos) << listed.result;
  const size_t report = plain.result.find("\nRun report\n");
  ASSERT_NE(report, std::string::npos);
  EXPECT_EQ(listed.result.substr(0, report), plain.result.substr(0, report));
  EXPECT_NE(listed.result.substr(report, at - report)
                .find("theta1 upper bound at alpha 0.05:\tat the search's reach, not bounded by "
                      "the data\n"),
            std::string::npos)
      << listed.result.substr(report, at - report);
  EXPECT_EQ(listed.summary, plain.summary);
  const std::string section = listed.result.substr(at);
  for (const char* row : {"\ndemographic\ttau\t", "\ndemographic\ttheta1\t",
                          "\nexponential\ttheta0\t", "\nconstant\ttheta0\t"})
    EXPECT_NE(section.find(row), std::string::npos) << row << section;
  EXPECT_NE(section.find("Constant size is"), std::string::npos) << section;
  EXPECT_NE(listed.run.out.find("Models compared (--expansion demographic,exponential,constant):"),
            std::string::npos);

  const json d = json::parse(listed.json_text);
  EXPECT_EQ(d.at("demography").at("fit").at("name"), "demographic");
  EXPECT_EQ(d.at("demography").at("fit").at("parameters").at(2),
            json({{"name", "theta1"}, {"label", "Theta"}, {"unit", "2Nu"}, {"symbol", "\\theta_1"}}));
  const json& c = d.at("expansion_comparison");
  EXPECT_EQ(c.at("list"), "demographic,exponential,constant");
  const json& models = c.at("models");
  ASSERT_EQ(models.size(), 3u);
  const char* names[] = {"demographic", "exponential", "constant"};
  const size_t parameters[] = {3, 3, 1};
  for (size_t i = 0; i < 3; ++i) {
    const json& m = models[i];
    EXPECT_EQ(m.at("model"), names[i]);
    EXPECT_EQ(m.at("estimates").size(), parameters[i]);
    // Its parameters as readers loop over them: the estimates' keys, in order.
    std::vector<std::string> listed_names, estimate_names;
    for (const json& q : m.at("parameters")) listed_names.push_back(q.at("name"));
    for (const auto& [name, value] : m.at("estimates").items()) estimate_names.push_back(name);
    EXPECT_EQ(listed_names, estimate_names) << names[i];
    EXPECT_EQ(m.at("replicates"), 30);
    const double p = m.at("p_value");
    EXPECT_GE(p, 0.0);
    EXPECT_LE(p, 1.0);
    for (const auto& [name, levels] : m.at("intervals").items()) {
      // A side at a limit is null with the limit named; the others are ordered.
      for (const char* level : {"0.99", "0.95", "0.9"})
        for (const char* side : {"lower", "upper"})
          EXPECT_EQ(levels.at(level).at(side).is_null(),
                    !levels.at(level).at(std::string(side) + "_limit").is_null())
              << name << " " << level << " " << side;
      // With 30 replicates the 99% bounds are the smallest and largest
      // replicate, or a limit of the fits that comes first.
      EXPECT_TRUE(levels.at("0.99").at("upper").is_null()) << name;
      const json& lo = levels.at("0.95").at("lower");
      const json& up = levels.at("0.95").at("upper");
      if (lo.is_number() && up.is_number()) {
        EXPECT_LE(static_cast<double>(lo), static_cast<double>(up)) << name;
      }
    }
    if (i < 2) {
      const json& t = m.at("against_constant");
      ASSERT_FALSE(t.is_null()) << names[i];
      EXPECT_EQ(t.at("data_sets"), 30);
      // Constant size is nested in both: the improvement is not negative.
      EXPECT_GE(static_cast<double>(t.at("ssd_improvement")), -1e-12);
      const double pc = t.at("p_value");
      EXPECT_GE(pc, 0.0);
      EXPECT_LE(pc, 1.0);
    } else {
      EXPECT_TRUE(m.at("against_constant").is_null());
    }
  }
  // No --calibrate: no calibration.
  for (const json& m : models) EXPECT_TRUE(m.at("calibrated").is_null());
  // The run's own fit is listed: it is the main result.
  EXPECT_EQ(c.at("main_model"), "demographic");
  EXPECT_EQ(c.at("run_fit"), json({{"model", "demographic"}, {"listed", true}}));
  EXPECT_EQ(listed.run.out.find("Main result:"), std::string::npos);
  // The sudden expansion of the list and the run's own fit find the same
  // least-squares point (the run's fit is in single precision).
  const double tau = d.at("fit").at("tau"), listed_tau = models[0].at("estimates").at("tau");
  EXPECT_NEAR(listed_tau, tau, 0.02 * tau);
}

// A list with spatial and not demographic: the run is the spatial one.
TEST(TaufitModels, ListWithoutDemographicRunsTheSpatialFit) {
  const run_files spatial = run_with({"--expansion", "spatial"});
  const run_files listed = run_with({"--expansion", "spatial,constant"});
  ASSERT_EQ(listed.run.exit_status, 0) << listed.run.err;
  const size_t at = listed.result.find("\nModels compared (--expansion spatial,constant):\n");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(listed.result.substr(0, at), spatial.result);
  const json c = json::parse(listed.json_text).at("expansion_comparison");
  ASSERT_EQ(c.at("models").size(), 2u);
  EXPECT_EQ(c.at("models")[0].at("model"), "spatial");
  EXPECT_EQ(c.at("models")[0].at("estimates").size(), 4u);
  EXPECT_FALSE(c.at("models")[0].at("against_constant").is_null());
}

// A list without the run's own model (the sudden expansion, fitted to read
// the data): that fit is labelled a reference at the top of the result file
// and of the console, the list's first model is named the main result at the
// end and in the JSON; the run's own sections are otherwise unchanged.
TEST(TaufitModels, ListWithoutTheRunsModelLabelsItsFitAReference) {
  const run_files plain = run_with({});
  for (const std::string list : {"constant,exponential", "exponential"}) {
    const run_files listed = run_with({"--expansion", list});
    ASSERT_EQ(listed.run.exit_status, 0) << listed.run.err;
    const std::string first = list.substr(0, list.find(','));
    const std::string heading =
        "Reference fit (--expansion " + list +
        "): the sudden expansion (demographic), which the list does not hold, fitted to read the "
        "data; the results are the models of the list, in \"Models compared\" at the end, " +
        first + " first (the main result).\n";
    ASSERT_EQ(listed.result.compare(0, heading.size(), heading), 0) << listed.result;
    const size_t at = listed.result.find("\nModels compared (--expansion " + list + "):\n");
    ASSERT_NE(at, std::string::npos);
    // Up to the run report, which says limits under a list (limits_said).
    const size_t report = plain.result.find("\nRun report\n");
    ASSERT_NE(report, std::string::npos);
    EXPECT_EQ(listed.result.substr(heading.size(), report), plain.result.substr(0, report));
    EXPECT_EQ(listed.summary, plain.summary);
    const std::string main_line = "Main result: " + first +
                                  " (the first model of the list); the sections above are the "
                                  "reference fit of the demographic model, not in the list.\n";
    EXPECT_NE(listed.result.find(main_line, at), std::string::npos) << listed.result.substr(at);
    EXPECT_EQ(listed.run.out.find("Reference fit (--expansion " + list + ")"),
              listed.run.out.find("Reference fit"));
    EXPECT_NE(listed.run.out.find(heading), std::string::npos);
    EXPECT_NE(listed.run.out.find("Main result: " + first +
                                  " (the first model of the list); the fit printed above is the "
                                  "reference fit of the demographic model, not in the list.\n"),
              std::string::npos)
        << listed.run.out;
    const json d = json::parse(listed.json_text);
    const json& c = d.at("expansion_comparison");
    EXPECT_EQ(c.at("main_model"), first);
    EXPECT_EQ(c.at("run_fit"), json({{"model", "demographic"}, {"listed", false}}));
    EXPECT_EQ(c.at("models")[0].at("model"), first);
  }
  // The default run says none of it.
  EXPECT_EQ(plain.run.out.find("Reference fit"), std::string::npos);
  EXPECT_EQ(plain.run.out.find("Main result"), std::string::npos);
}

TEST(TaufitModels, SameNumbersForAnyNumberOfThreads) {
  const run_files one = run_with({"--threads", "1", "--expansion", "all"});
  const run_files three = run_with({"--threads", "3", "--expansion", "all"});
  ASSERT_EQ(one.run.exit_status, 0) << one.run.err;
  const size_t a = one.result.find("\nModels compared");
  const size_t b = three.result.find("\nModels compared");
  ASSERT_NE(a, std::string::npos);
  EXPECT_EQ(one.result.substr(a), three.result.substr(b));
  const json c = json::parse(one.json_text).at("expansion_comparison");
  EXPECT_EQ(c.at("models").size(), 4u);
  EXPECT_EQ(c, json::parse(three.json_text).at("expansion_comparison"));
}

// --calibrate with a list: every listed model's intervals and fit test by a
// double bootstrap, the same for any number of threads; a calibrated
// interval only widens the percentile one.
TEST(TaufitModels, CalibrateCalibratesEveryListedModel) {
  const std::vector<std::string> options = {"--calibrate", "--calibrate-inner", "10",
                                            "--expansion", "constant,exponential"};
  std::vector<std::string> one = options, three = options;
  one.insert(one.begin(), {"--threads", "1"});
  three.insert(three.begin(), {"--threads", "3"});
  const run_files a = run_with(one), b = run_with(three);
  ASSERT_EQ(a.run.exit_status, 0) << a.run.err;
  ASSERT_EQ(b.run.exit_status, 0) << b.run.err;
  const json c = json::parse(a.json_text).at("expansion_comparison");
  EXPECT_EQ(c, json::parse(b.json_text).at("expansion_comparison"));
  const size_t at = a.result.find("\nCalibrated by a double bootstrap (--calibrate, 10 inner");
  ASSERT_NE(at, std::string::npos) << a.result;
  EXPECT_GT(at, a.result.find("\nModels compared"));
  EXPECT_NE(a.run.out.find("    calibrated (--calibrate): theta0 ["), std::string::npos);
  for (const json& m : c.at("models")) {
    const json& k = m.at("calibrated");
    ASSERT_FALSE(k.is_null()) << m.at("model");
    EXPECT_EQ(k.at("inner_requested"), 10);
    EXPECT_EQ(k.at("replicates_used"), m.at("replicates"));
    const int used = k.at("replicates_used");
    EXPECT_GE(static_cast<int>(k.at("inner_accepted")), 9 * used);
    EXPECT_LE(static_cast<int>(k.at("inner_accepted")), 10 * used);
    const double p = k.at("p_value");
    EXPECT_GE(p, 0.0);
    EXPECT_LE(p, 1.0);
    for (const auto& [name, levels] : k.at("intervals").items())
      for (const char* level : {"0.99", "0.95", "0.9"}) {
        const json& cal = levels.at(level);
        const json& pct = m.at("intervals").at(name).at(level);
        EXPECT_LE(static_cast<double>(cal.at("lower_level")), 0.0 + (1.0 - std::stod(level)) / 2 + 1e-12);
        EXPECT_GE(static_cast<double>(cal.at("upper_level")), 1.0 - (1.0 - std::stod(level)) / 2 - 1e-12);
        if (cal.at("lower").is_number() && pct.at("lower").is_number()) {
          EXPECT_LE(static_cast<double>(cal.at("lower")), static_cast<double>(pct.at("lower")));
        }
        if (cal.at("upper").is_number() && pct.at("upper").is_number()) {
          EXPECT_GE(static_cast<double>(cal.at("upper")), static_cast<double>(pct.at("upper")));
        }
      }
  }
}

TEST(TaufitModels, FaultyListsAreRefusedBeforeAnythingIsWritten) {
  const std::string known =
      "; the models are constant, demographic, exponential, spatial, both, all";
  const std::pair<std::string, std::string> cases[] = {
      {"logistic", "option --expansion: unknown model 'logistic'" + known},
      {"constant,", "option --expansion: an empty model name in 'constant,'" + known},
      {"constant,Exponential", "option --expansion: unknown model 'Exponential'" + known},
  };
  for (const auto& [list, message] : cases) {
    TempDir dir;
    testsupport::copy_files(kData, kFiles, dir.path());
    const RunResult r = run_program(
        TAUFIT_BIN, {"--expansion", list, "sample2.txt", "0", "2", "0.95"}, "", dir.path());
    EXPECT_EQ(r.exit_status, 2) << list;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    EXPECT_FALSE(file_exists(dir.file("sample2_res.xl"))) << list;
    EXPECT_FALSE(file_exists(dir.file("glob_res.xl"))) << list;
  }
}

}  // namespace
