// The word on each fit in the run report, the JSON document and the
// console, on the bundled Mandenka sample: from a start where the search
// stops short of the optimum it says "not at a minimum" with the lower SSD
// found nearby; from the sample's own starting values it stays silent.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/ratemodels/model_support.h"
#include "tests/support/run_program.h"

namespace {

using nlohmann::json;
using testsupport::read_file;
using testsupport::run_program;
using testsupport::TempDir;
using testsupport::write_file;

const std::string kExamples = std::string(EXAMPLES_DIR) + "/";

// The Mandenka input file with other starting values.
std::string mandenka_from(const std::string& start) {
  std::string text = read_file(kExamples + "mandenka_hvs1.txt");
  const std::string given = "\n6 1 50\n";
  const size_t at = text.find(given);
  if (at == std::string::npos) return "";
  return text.replace(at, given.size(), "\n" + start + "\n");
}

// Value of a run report item (the text after "item:\t" up to the next tab
// or end of line); empty when the item is not there.
std::string item(const std::string& report, const std::string& name) {
  const std::string key = "\n" + name + ":\t";
  const size_t at = report.find(key);
  if (at == std::string::npos) return "";
  const size_t from = at + key.size();
  return report.substr(from, report.find_first_of("\t\n", from) - from);
}

class MandenkaWord : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    const auto r = run_program(MUTAB_BIN, {"--gamma", "357", "--alpha", "0.25", "--bias", "0.95"},
                               "", dir_->path(), 300);
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static TempDir* dir_;
};

TempDir* MandenkaWord::dir_ = nullptr;

TEST_F(MandenkaWord, NotAtAMinimumWhereTheSearchStopsShort) {
  write_file(dir_->file("short.txt"), mandenka_from("3 0.001 2000"));
  const auto r = run_program(TAUFIT_BIN, {"--json", "short.json", "short.txt", "0", "5", "0.95"},
                             "", dir_->path(), 300);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::string report = read_file(dir_->file("short_res.xl"));
  EXPECT_EQ(item(report, "model fit"), "not at a minimum") << report;
  const double ssd = std::atof(item(report, "model fit SSD").c_str());
  const double lower = std::atof(item(report, "model fit probe SSD").c_str());
  EXPECT_GT(ssd, 0.0);
  EXPECT_LT(lower, ssd * 0.999) << report;
  const json d = json::parse(read_file(dir_->file("short.json")));
  const json& search = d["fit"]["search"];
  EXPECT_EQ(search["converged"], true);
  EXPECT_EQ(search["at_minimum"], false);
  // The report rounds to six digits, the document does not.
  EXPECT_NEAR(search["probe"]["ssd"].get<double>(), lower, 1e-5 * lower);
  EXPECT_NE(r.out.find("Warning: the model fit is not at a minimum: its SSD "),
            std::string::npos)
      << r.out;
}

TEST_F(MandenkaWord, SilentAtTheOptimum) {
  write_file(dir_->file("given.txt"), mandenka_from("6 1 50"));
  const auto r = run_program(TAUFIT_BIN, {"--json", "given.json", "given.txt", "0", "5", "0.95"},
                             "", dir_->path(), 300);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::string report = read_file(dir_->file("given_res.xl"));
  EXPECT_EQ(item(report, "model fit"), "converged") << report;
  EXPECT_EQ(item(report, "Rogers-Harpending fit"), "converged") << report;
  EXPECT_EQ(report.find(" probe "), std::string::npos) << report;
  const json d = json::parse(read_file(dir_->file("given.json")));
  EXPECT_EQ(d["fit"]["search"]["at_minimum"], true);
  EXPECT_TRUE(d["fit"]["search"]["probe"].is_null());
  EXPECT_EQ(d["rogers_harpending"]["search"]["at_minimum"], true);
  EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
}

// The Rogers-Harpending SSD over the model fit's classes (0 ... 26
// differences on Mandenka, ten more than observed), recomputed from the
// fitted values with the double formula of the expansion.
TEST_F(MandenkaWord, ComparableSsdOfTheRogersHarpendingFit) {
  write_file(dir_->file("same.txt"), mandenka_from("6 1 50"));
  const auto r = run_program(TAUFIT_BIN, {"--json", "same.json", "same.txt", "0", "5", "0.95"},
                             "", dir_->path(), 300);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const json d = json::parse(read_file(dir_->file("same.json")));
  const json& rh = d["rogers_harpending"];
  ASSERT_EQ(d["fit"]["ssd_classes"], 27);
  ASSERT_EQ(rh["ssd_classes"], 17);
  ASSERT_EQ(rh["model_ssd_classes"], 27);
  const std::vector<double> observed = d["distribution"]["observed"].get<std::vector<double>>();
  auto ssd_over = [&](int classes) {
    double sum = 0.0;
    for (int i = 0; i < classes; ++i) {
      const double y = i < static_cast<int>(observed.size()) ? observed[i] : 0.0;
      const double e = esttest::expansion_reference(rh["tau"].get<double>(),
                                                    rh["theta0"].get<double>(),
                                                    rh["theta1"].get<double>(), i);
      sum += (e - y) * (e - y);
    }
    return sum;
  };
  EXPECT_NEAR(rh["ssd"].get<double>(), ssd_over(17), 1e-4 * ssd_over(17));
  EXPECT_NEAR(rh["ssd_over_model_classes"].get<double>(), ssd_over(27), 1e-4 * ssd_over(27));
  EXPECT_GT(ssd_over(27), ssd_over(17) * 1.001);  // the classes past the data count
  const std::string report = read_file(dir_->file("same_res.xl"));
  EXPECT_NEAR(std::atof(item(report, "Rogers-Harpending fit SSD over the model fit's classes").c_str()),
              ssd_over(27), 2e-5 * ssd_over(27));
  EXPECT_EQ(item(report, "model fit SSD classes"), "27");
  EXPECT_EQ(item(report, "Rogers-Harpending fit SSD classes"), "17");
}

}  // namespace
