// Times from a rate per year and a rate's interval: the conversion against
// the formula and against the distribution a log-uniform rate gives, and the
// program end to end (the years worked out by hand from the result file,
// --mu-per-year x --generation-time against --mu, the warnings, the
// refusals).

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "taufit/estimation/rate_years.h"
#include "tests/support/run_program.h"
#include "tests/support/scoped.h"

using testsupport::lines_of;
using testsupport::read_file;
using testsupport::run_program;
using testsupport::RunResult;
using testsupport::TempDir;

namespace {

run_results with_replicates(float tau, std::size_t count) {
  run_results r;
  r.fit.done = true;
  r.fit.value = {tau, 1.0f, 50.0f};  // tau, theta0, theta1
  r.bootstrap_ran = true;
  for (float alpha : {0.01f, 0.05f, 0.1f}) {
    interval_block b;
    b.alpha = alpha;
    b.parameters.resize(3);  // tau, theta0, theta1
    b.parameters[0].lower = tau / 2;
    b.parameters[0].upper = tau * 2;
    r.bootstrap.intervals.push_back(b);
  }
  // tau, theta0, theta1
  r.bootstrap.replicate_values = {std::vector<float>(count, tau), std::vector<float>(count, 1.0f),
                                  std::vector<float>(count, 50.0f)};
  return r;
}

TEST(RateYears, YearsFromARatePerYear) {
  rate_years r;
  r.per_year = 2e-7;
  r.sites = 400;
  const run_results res = with_replicates(8.0f, 10);
  const rate_years_numbers n = convert_rate_years(r, res);
  EXPECT_TRUE(n.years);
  EXPECT_FALSE(n.generations);  // no generation time: years only
  EXPECT_NEAR(n.fit_years, 8.0 / (2 * 2e-7 * 400), 1e-6);
  ASSERT_EQ(n.plain.size(), 3u);
  EXPECT_NEAR(n.plain[1].years_lower, 4.0 / (2 * 2e-7 * 400), 1e-6);
  EXPECT_NEAR(n.plain[1].years_upper, 16.0 / (2 * 2e-7 * 400), 1e-6);
  // With a generation time: generations and sizes through the rate per generation.
  r.generation_time = 25;
  const rate_years_numbers g = convert_rate_years(r, res);
  EXPECT_NEAR(g.plain[1].generations_lower, 4.0 / (2 * 2e-7 * 25 * 400), 1e-9);
  EXPECT_TRUE(g.sizes);
}

TEST(RateYears, IntervalFollowsTheLogUniformRate) {
  // Every replicate with the same tau: the years' quantiles are those of
  // tau / (2 r L) with ln r uniform, so the q-quantile of the years is
  // tau / (2 L LOW (HIGH/LOW)^(1-q)).
  rate_years r;
  r.per_year = 2e-7;
  r.low = 1e-7;
  r.high = 4e-7;
  r.sites = 300;
  r.seed = 42;
  const double tau = 6.0;
  const run_results res = with_replicates(static_cast<float>(tau), 40000);
  const rate_years_numbers n = convert_rate_years(r, res);
  ASSERT_EQ(n.with_rate.size(), 3u);
  EXPECT_EQ(n.replicates, 40000);
  auto quantile = [&](double q) { return tau / (2 * 300 * 1e-7 * std::pow(4.0, 1 - q)); };
  const converted_level& l95 = n.with_rate[1];
  // Monte-Carlo error of a 2.5% quantile of 40000 draws: about 1% here.
  EXPECT_NEAR(l95.years_lower / quantile(0.025), 1.0, 0.02);
  EXPECT_NEAR(l95.years_upper / quantile(0.975), 1.0, 0.02);
  EXPECT_NEAR(n.with_rate[2].years_lower / quantile(0.05), 1.0, 0.02);
  EXPECT_NEAR(n.fit_years_at_high, tau / (2 * 300 * 4e-7), 1e-6);
  EXPECT_NEAR(n.fit_years_at_low, tau / (2 * 300 * 1e-7), 1e-6);
  // The same seed, the same draws.
  EXPECT_EQ(convert_rate_years(r, res).with_rate[1].years_lower, l95.years_lower);
}

TEST(RateYears, Warnings) {
  EXPECT_EQ(rate_unit_warning(3.5e-6, 0), "");
  EXPECT_NE(rate_unit_warning(1.6e-8, 0).find("--mu-per-year"), std::string::npos);
  EXPECT_EQ(rate_unit_warning(0, 1.6e-8), "");
  EXPECT_NE(rate_unit_warning(0, 3e-5).find("per the whole sequence"), std::string::npos);
}

// End to end on the bundled Mandenka distribution.
const std::string kData = std::string(DATA_DIR) + "/estimation";

std::string value_of(const std::string& text, const std::string& key, int column = 1) {
  for (const std::string& line : lines_of(text))
    if (line.compare(0, key.size() + 1, key + "\t") == 0)
      return testsupport::split(line, '\t')[static_cast<std::size_t>(column)];
  return "(none)";
}

struct TaufitRun {
  TempDir dir;
  RunResult r;
  std::string result;
  explicit TaufitRun(const std::vector<std::string>& options) {
    testsupport::copy_files(kData, {"Hom_H30.txt", "sample5.txt"}, dir.path());
    std::vector<std::string> args = options;
    args.insert(args.end(), {"sample5.txt", "40", "5", "0.95"});
    r = run_program(TAUFIT_BIN, args, "", dir.path(), 300);
    result = read_file(dir.file("sample5_res.xl"));
  }
};

TEST(RateYearsProgram, YearsAgainstAHandComputation) {
  const TaufitRun run({"--seed", "3", "--mu-per-year", "2e-7", "--mu-interval", "1e-7:4e-7"});
  ASSERT_EQ(run.r.exit_status, 0) << run.r.err;
  EXPECT_EQ(run.r.err, "");
  // Tau as the result file prints it; 30 sites (Hom_H30).
  std::string tau_text;
  for (const std::string& line : lines_of(run.result))
    if (line.rfind("\tTau=\t", 0) == 0) {
      tau_text = testsupport::split(line, '\t').back();
      break;
    }
  const double years = std::stod(value_of(run.result, "expansion time in years (rate per year):"));
  ASSERT_FALSE(tau_text.empty()) << run.result;
  EXPECT_NEAR(years, std::stod(tau_text) / (2 * 2e-7 * 30), 1e-4 * years);
  EXPECT_EQ(value_of(run.result, "mutation rate per site per year:"), "2e-07");
  EXPECT_EQ(value_of(run.result, "rate interval (log-uniform, one rate drawn per replicate):"), "1e-07");
  EXPECT_NE(run.result.find("expansion time in years, 95% interval with the rate's uncertainty:\t"),
            std::string::npos);
  // The interval's ends: the fit at the highest and the lowest rate.
  EXPECT_NEAR(std::stod(value_of(run.result, "expansion time in years at the interval's ends (fit):", 1)),
              years / 2, 1e-4 * years);
  EXPECT_NEAR(std::stod(value_of(run.result, "expansion time in years at the interval's ends (fit):", 2)),
              years * 2, 1e-4 * years);
}

TEST(RateYearsProgram, PerYearTimesGenerationTimeIsMu) {
  const TaufitRun year({"--seed", "3", "--mu-per-year", "2e-7", "--generation-time", "25"});
  const TaufitRun gen({"--seed", "3", "--mu", "5e-6", "--generation-time", "25"});
  ASSERT_EQ(year.r.exit_status, 0) << year.r.err;
  ASSERT_EQ(gen.r.exit_status, 0) << gen.r.err;
  // The real-units section is the same; the rate per year is added after it.
  const std::string cut = "times from the rate:";
  const std::size_t at = year.result.find(cut);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(year.result.substr(0, at), gen.result);
}

TEST(RateYearsProgram, WarningsAndRefusals) {
  {
    const TaufitRun low({"--seed", "3", "--mu", "1.6e-8", "--generation-time", "25"});
    EXPECT_EQ(low.r.exit_status, 0);
    EXPECT_NE(low.r.err.find("taufit: warning: the rate per site per generation (--mu 1.6e-08) is below 1e-6"),
              std::string::npos)
        << low.r.err;
    const TaufitRun high({"--seed", "3", "--mu-per-year", "3e-5"});
    EXPECT_NE(high.r.err.find("is above 1e-5"), std::string::npos) << high.r.err;
  }
  struct Bad {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--mu", "1e-6", "--mu-per-year", "1e-7"}, "cannot be used together"},
      {{"--mu-interval", "1e-7:2e-7"}, "needs the rate itself"},
      {{"--mu-per-year", "3e-7", "--mu-interval", "1e-7:2e-7"}, "outside the interval"},
      {{"--mu-per-year", "1e-7", "--mu-interval", "2e-7:1e-7"}, "LOW below HIGH"},
      {{"--mu-per-year", "1e-7", "--mu-interval", "1e-7"}, "LOW:HIGH"},
  };
  for (const Bad& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("x.txt");
    const RunResult r = run_program(TAUFIT_BIN, args, "", ".", 30);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

}  // namespace
