// The JSON document of a run, built from a record filled by hand: field
// names, nulls where a part did not run, numbers in full.

#include "taufit/estimation/json_result.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/scoped.h"

namespace {

using nlohmann::json;

// A value that is not finite has no JSON number, so its text is empty. Exponents keep at least two
// digits, as %g writes them.
TEST(ShortestFloatText, Cases) {
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {0.1f, "0.1"},
      {0.0f, "0"},
      {-2.5f, "-2.5"},
      {1e-7f, "1e-07"},
      {6.81640625f, "6.8164062"},  // needs 8 digits: 6.816406 reads back as another float
      {FLT_MAX, "3.4028235e+38"},
      {FLT_MIN, "1.1754944e-38"},
      {std::nanf(""), ""},
      {std::numeric_limits<float>::infinity(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(shortest_float_text(c.value), c.text) << c.value;
}

// Shortest means two things, tested in turn: the text reads back to the very same float, and %g
// with one significant digit less does not.
TEST(ShortestFloatText, ReadsBackExactlyAndNoShorterTextDoes) {
  const float values[] = {0.029910268f, 22.579346f, 1.0f / 3.0f, 4000001.0f, 9.96515e-08f,
                          0.0024628006f, 123456.79f, 7.01095e-05f};
  for (float v : values) {
    const std::string text = shortest_float_text(v);
    EXPECT_EQ(std::strtof(text.c_str(), nullptr), v) << text;
    // Significant digits of the text: from its first non-zero digit on.
    int digits = 0;
    // Leading zeros do not count and the exponent ends the count, while zeros after the first
    // non-zero digit do count: 0.0024628006 has 8 digits, 4000001 has 7.
    for (char c : text) {
      if (c == 'e') break;
      if ((c >= '1' && c <= '9') || (c == '0' && digits > 0)) ++digits;
    }
    // With a single digit, digits - 1 would ask for a precision of 0, which %g treats as 1, so the
    // shorter text would not be shorter.
    ASSERT_GE(digits, 2) << text;
    std::ostringstream shorter;  // %g with one digit less
    shorter.precision(digits - 1);
    shorter << static_cast<double>(v);
    EXPECT_NE(std::strtof(shorter.str().c_str(), nullptr), v) << text << " " << shorter.str();
  }
}

// Fixture with a finished run made by hand: fill sets the record, its results and its report,
// document parses what result_json writes, and the tests after the first change just the fields
// they are about before they look at the document.
class JsonResult : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.entered()); }
  void TearDown() override { ASSERT_TRUE(dir_.restore()); }

  // A two-rate run of 5 classes read (K = 15) with a 10-replicate bootstrap.
  void fill(ann_missmatch& r) {
    run_settings settings;
    settings.model = 2;
    settings.transition_rate = 0.95f;
    settings.input_name = "sample.txt";
    r.use_settings(settings);
    r.m1 = 20;
    r.m2 = 30;
    r.m3 = 0;
    r.rate_ratio = 2.0f;
    r.gamma_alpha = -1.0f;
    r.pair_count = 91;
    r.sample_size = 14;
    r.class_count_plus1 = 6;
    r.set_initial_values(1.0f, 50.0f, 6.0f, 2.0f);
    run_results& s = r.results;
    s.tables = {"H20.txt", "H30.txt"};
    s.initial_tau = 6.0f;
    s.initial_theta0 = 1.0f;
    s.initial_theta1 = 50.0f;
    s.initial_ssd = 0.0141774f;
    // The values are in the order tau, theta0, theta1. The SSD is not a number on purpose, so that
    // the document has to write a null for it; it belongs to 14 classes, K - 1.
    s.fit = fit_at({6.81640625f, 0.1f, 22.5f}, std::nanf(""), 14);
    for (int i = 0; i < 15; ++i) {
      s.observed.push_back(i < 5 ? 0.2f : 0.0f);
      s.expected.push_back(1.0f / 15.0f);
    }
    s.bootstrap_ran = true;
    s.bootstrap.replicates = 10;
    s.bootstrap.p_value = 0.3f;
    s.bootstrap.simulated_mean.assign(15, 0.0625f);
    for (float alpha : {0.01f, 0.05f, 0.1f}) {
      interval_block b;
      b.alpha = alpha;
      // tau, theta0, theta1
      b.parameters = {{6.81640625f, 3.0f, 17.5f}, {0.1f, 0.0f, 6.5f}, {22.5f, 14.0f, 4000.0f}};
      b.theta_ratio = {FLT_MAX, 2.0f, 90.0f};
      b.mean_differences = {2.0f, 1.5f, 2.5f};
      b.polymorphic_sites = {30.5f, 20.0f, 41.0f};
      // Each class has its own lower bound, so a class in the wrong place is noticed: the one at
      // index 4 has 0.05.
      for (float low : {0.01f, 0.02f, 0.03f, 0.04f, 0.05f}) b.classes.push_back({0.2f, low, 0.5f});
      s.bootstrap.intervals.push_back(b);
    }
    s.rh = fit_at({6.25f, 2.25f, 23.25f}, 0.0025f, 4);
    s.rh_observed.assign(5, 0.2f);
    s.rh_expected.assign(5, 0.19f);

    run_report& p = r.report;
    p.seed = 42;
    p.seed_given = true;
    p.seed_used = true;
    p.model_fit = search_report{true, true, 33, 900, 0.0025f};
    p.rh_fit = search_report{true, false, 900, 900, 0.0025f};
    p.have_raggedness = true;
    p.raggedness = 0.04;
    bootstrap_report& b = p.bootstrap;
    // The counts have to add up: 10 accepted + 2 not converged + 1 failed = 13 attempts.
    b.ran = true;
    b.requested = 10;
    b.accepted = 10;
    b.attempts = 13;
    b.refits_not_converged = 2;
    b.simulations_failed = 1;
    b.reach[kFitTheta1].reach = 4522.5f;
    b.reach[kFitTheta1].at_reach_from = 3622.5f;
    b.reach[kFitTheta1].at_reach = 2;
    // The index is that of the interval block, so only the upper bound at alpha 0.01 is marked. In
    // up_limit below, the second index is the parameter, 2 being theta1.
    b.reach[kFitTheta1].up_set_by_search[0] = true;
    b.up_limit[0][2] = limit_kind::reach;
    b.raggedness = raggedness_test{true, 0.04, 10, 7, 0.7};
  }

  // Parsing throws on malformed text, so every test that goes through here also checks that the
  // result is valid JSON.
  json document(const ann_missmatch& r, const json_run_info& info) {
    return json::parse(result_json(r, info));
  }

  testsupport::InTempDir dir_;  // the record opens glob_res.xl here
};

TEST_F(JsonResult, FieldsOfACompleteRun) {
  ann_missmatch r;
  fill(r);
  json_run_info info;
  info.program_version = "9.8.7";
  info.arguments = {"sample.txt", "10", "2", "0.95"};
  info.result_file = "sample_res.xl";
  info.bootstraps_requested = 10;
  // operator[] on a const json adds no member for a missing name and requires the name to be
  // there, so the null checks below are about fields written as null, not about fields left out.
  const json d = document(r, info);

  EXPECT_EQ(d["format"], "taufit-result");
  EXPECT_EQ(d["format_version"], 1);
  EXPECT_EQ(d["completed"], true);
  // A list whose elements are all pairs starting with a string becomes a JSON object; the plain
  // strings of the arguments below become an array.
  EXPECT_EQ(d["program"], json({{"name", "taufit"}, {"version", "9.8.7"}}));
  EXPECT_EQ(d["arguments"], json({"sample.txt", "10", "2", "0.95"}));
  EXPECT_EQ(d["input"], json({{"file", "sample.txt"},
                              {"result_file", "sample_res.xl"},
                              {"pairs", 91},
                              {"sample_size", 14},
                              {"classes_read", 5}}));

  const json& m = d["model"];
  EXPECT_EQ(m["number"], 2);
  EXPECT_EQ(m["name"], "two-rate");
  EXPECT_EQ(m["sites"], 50);
  EXPECT_EQ(m["rate_ratio"], 2.0);
  for (const char* unused : {"rate_ratio1", "rate_ratio2", "gamma_alpha", "h_table_file"})
    EXPECT_TRUE(m[unused].is_null()) << unused;
  EXPECT_EQ(m["tables"], json({"H20.txt", "H30.txt"}));
  EXPECT_EQ(d["seed"], json({{"value", 42}, {"source", "--seed"}}));
  EXPECT_EQ(d["settings"]["bootstraps_requested"], 10);
  EXPECT_EQ(d["settings"]["step_limit"], 900);

  // Full precision: the shortest decimal of each float, which reads back to it.
  const json& fit = d["fit"];
  // The text has 8 digits, so as a double it differs from 6.81640625; cast to float, it is the
  // same value again.
  EXPECT_EQ(fit["tau"].get<double>(), 6.8164062);
  EXPECT_EQ(static_cast<float>(fit["tau"].get<double>()), 6.81640625f);
  EXPECT_EQ(fit["theta0"].get<double>(), 0.1);
  EXPECT_TRUE(fit["ssd"].is_null());  // not finite
  EXPECT_EQ(fit["ssd_classes"], 14);
  EXPECT_EQ(fit["search"], json({{"converged", true},
                                 {"steps", 33},
                                 {"step_limit", 900},
                                 {"at_minimum", nullptr},
                                 {"probe", nullptr}}));
  EXPECT_EQ(fit["initial"]["theta1"], 50.0);
  EXPECT_EQ(d["rogers_harpending"]["search"]["converged"], false);
  EXPECT_EQ(d["rogers_harpending"]["ssd_classes"], 4);

  const json& dist = d["distribution"];
  EXPECT_EQ(dist["observed"].size(), 15u);
  EXPECT_EQ(dist["observed"][0], 0.2);
  EXPECT_EQ(dist["simulated_mean"][14], 0.0625);
  EXPECT_EQ(dist["rogers_harpending"].size(), 5u);
  EXPECT_EQ(dist["raggedness_index"], 0.04);

  const json& b = d["bootstrap"];
  EXPECT_EQ(b["requested"], 10);
  EXPECT_EQ(b["attempts"], 13);
  EXPECT_EQ(b["refits_not_converged"], 2);
  EXPECT_EQ(b["simulations_failed"], 1);
  EXPECT_EQ(b["p_value"], 0.3);
  EXPECT_EQ(b["p_value_below"], false);
  EXPECT_EQ(b["raggedness"], json({{"observed", 0.04},
                                   {"p_value", 0.7},
                                   {"p_value_below", false},
                                   {"replicates", 10},
                                   {"at_least_observed", 7}}));
  EXPECT_EQ(b["search_reach"]["theta1"]["replicates_at_reach"], 2);
  ASSERT_EQ(b["intervals"].size(), 3u);
  const json& first = b["intervals"][0];
  EXPECT_EQ(first["alpha"], 0.01);
  // The upper bound at the search's reach: null, flagged.
  EXPECT_EQ(first["theta1"], json({{"estimate", 22.5},
                                   {"lower", 14.0},
                                   {"upper", nullptr},
                                   {"lower_set_by_search", false},
                                   {"upper_set_by_search", true},
                                   {"lower_limit", nullptr},
                                   {"upper_limit", "search_reach"}}));
  // Only the block at 0.01 was marked; there the 4000 that fill stored as the upper bound gives
  // way to null and the name of the limit.
  EXPECT_EQ(b["intervals"][1]["theta1"]["upper_set_by_search"], false);
  // As a double, the 8-digit text lies slightly above FLT_MAX, but close enough that the cast
  // rounds it back to FLT_MAX.
  EXPECT_EQ(static_cast<float>(first["theta1_over_theta0"]["estimate"].get<double>()), FLT_MAX);
  ASSERT_EQ(first["classes"].size(), 5u);
  EXPECT_EQ(first["classes"][4], json({{"estimate", 0.2},
                                       {"lower", 0.05},
                                       {"upper", 0.5},
                                       {"differences", 4}}));
  EXPECT_TRUE(d["real_units"].is_null());
  // Without --refine and --threads.
  EXPECT_EQ(d["settings"]["refine"], false);
  EXPECT_TRUE(d["settings"]["threads"].is_null());
  EXPECT_EQ(d["settings"]["replicate_streams"], "single");
  EXPECT_TRUE(fit["refine"].is_null());
  EXPECT_TRUE(b["refine_cap"].is_null());
  // Without a cap this field is left out altogether, whereas refine_cap itself is present as null.
  EXPECT_FALSE(first["theta1"].contains("upper_at_refine_cap"));
}

TEST_F(JsonResult, APValueOfNoReplicateAsExtremeIsBelowOneOverNPlusOne) {
  // None of the 10 replicates fits worse than the data, none has r at least
  // the observed one: both P-values are < 1/11, given as 1/11 and flagged.
  ann_missmatch r;
  fill(r);
  // The stored share is a plain 0 of 10; the replacement by 1 / (10 + 1) = 0.0909 and the flag
  // come about only when the document is made.
  r.results.bootstrap.p_value = 0.0f;
  r.report.bootstrap.raggedness = raggedness_test{true, 0.04, 10, 0, 0.0};
  json_run_info info;
  const json d = document(r, info);
  const json& b = d["bootstrap"];
  EXPECT_DOUBLE_EQ(b["p_value"].get<double>(), 1.0 / 11);
  EXPECT_EQ(b["p_value_below"], true);
  EXPECT_DOUBLE_EQ(b["raggedness"]["p_value"].get<double>(), 1.0 / 11);
  EXPECT_EQ(b["raggedness"]["p_value_below"], true);
}

TEST_F(JsonResult, RefineAndThreads) {
  ann_missmatch r;
  fill(r);
  // use_settings takes a whole set, so the test starts from the record's own settings to keep the
  // model and the input name.
  run_settings settings = r.settings();
  settings.refine = true;
  r.use_settings(settings);
  refine_report& m = r.report.model_refine;
  m.ran = true;
  m.search_tau = 6.5f;
  m.search_theta0 = 2.5f;
  m.search_theta1 = 20.0f;
  m.search_ssd = 0.003f;
  m.refined_ssd = 0.0025f;
  m.refined_kept = true;
  m.theta1_cap = 1000.0f;
  m.evaluations = 646;
  refine_cap_report& cap = r.report.bootstrap.theta1_cap;
  cap.capped = true;
  cap.theta1_cap = 1000.0f;
  cap.at_cap = 3;
  // Index 1 is the block at alpha 0.05, so the block at 0.01 and the lower bounds must stay
  // unflagged.
  cap.up_at_cap[1] = true;
  json_run_info info;
  // 0 counts as a number given: the document says 0, not null as it does when no thread count was
  // asked for.
  info.threads_requested = 0;
  const json d = document(r, info);
  EXPECT_EQ(d["settings"]["refine"], true);
  EXPECT_EQ(d["settings"]["threads"], 0);
  EXPECT_EQ(d["settings"]["replicate_streams"], "per attempt");
  EXPECT_EQ(d["fit"]["refine"], json({{"search_point",
                                       {{"tau", 6.5}, {"theta0", 2.5}, {"theta1", 20.0},
                                        {"ssd", 0.003}}},
                                      {"refined_ssd", 0.0025},
                                      {"refined_kept", true},
                                      {"theta1_cap", 1000.0},
                                      {"theta1_at_cap", false},
                                      {"tau_at_cap", false},
                                      {"evaluations", 646}}));
  EXPECT_TRUE(d["rogers_harpending"]["refine"].is_null());
  EXPECT_EQ(d["bootstrap"]["refine_cap"],
            json({{"theta1_cap", 1000.0}, {"replicates_at_cap", 3}}));
  EXPECT_EQ(d["bootstrap"]["intervals"][1]["theta1"]["upper_at_refine_cap"], true);
  EXPECT_EQ(d["bootstrap"]["intervals"][0]["theta1"]["upper_at_refine_cap"], false);
  EXPECT_EQ(d["bootstrap"]["intervals"][1]["theta1"]["lower_at_refine_cap"], false);
}

TEST_F(JsonResult, RealUnitsConvertEveryEstimateAndBound) {
  ann_missmatch r;
  fill(r);
  json_run_info info;
  info.units.rate = 1e-4;  // 2u = 0.01 over 50 sites
  info.units.sites = 50;
  const json u = document(r, info)["real_units"];
  EXPECT_EQ(u["mutation_rate_per_site_per_generation"], 1e-4);
  EXPECT_EQ(u["sites"], 50);
  EXPECT_TRUE(u["generation_time_years"].is_null());
  // tau / 2u = 6.81640625 / 0.01 = 681.640625. The tolerance of 1e-9 is tight enough to tell the
  // stored float from its 8-digit text, which would give 681.64062.
  EXPECT_NEAR(u["fit"]["expansion_time_generations"].get<double>(), 681.640625, 1e-9);
  EXPECT_TRUE(u["fit"]["expansion_time_years"].is_null());
  // Sizes are theta / 2u: here 22.5 / 0.01 = 2250, and for the Rogers-Harpending theta0 below 2.25
  // / 0.01 = 225.
  EXPECT_NEAR(u["fit"]["effective_size_after"].get<double>(), 2250.0, 1e-9);
  ASSERT_EQ(u["intervals"].size(), 3u);
  // Taken from the block at alpha 0.1, whose upper bound is not marked as set by the search: 4000
  // / 0.01 = 400000.
  EXPECT_NEAR(u["intervals"][2]["effective_size_after"]["upper"].get<double>(), 400000.0, 1e-6);
  EXPECT_TRUE(u["intervals"][2]["expansion_time_years"].is_null());
  EXPECT_NEAR(u["rogers_harpending"]["effective_size_before"].get<double>(), 225.0, 1e-9);

  info.units.generation_time = 20.0;
  const json y = document(r, info)["real_units"];
  EXPECT_EQ(y["generation_time_years"], 20.0);
  EXPECT_NEAR(y["fit"]["expansion_time_years"].get<double>(), 13632.8125, 1e-7);
  // Years are generations times 20: the lower bound of 3 for tau is 300 generations, so 6000
  // years.
  EXPECT_NEAR(y["intervals"][0]["expansion_time_years"]["lower"].get<double>(), 6000.0, 1e-7);
}

TEST_F(JsonResult, PartsThatDidNotRunAreNull) {
  ann_missmatch r;
  fill(r);
  r.results.fit.done = false;  // the model's tables failed: only the R-H fit ran
  r.results.bootstrap_ran = false;
  r.report.seed_used = false;
  const json d = document(r, json_run_info());
  EXPECT_TRUE(d["fit"].is_null());
  EXPECT_TRUE(d["bootstrap"].is_null());
  EXPECT_TRUE(d["seed"].is_null());
  EXPECT_TRUE(d["distribution"]["expected"].is_null());
  EXPECT_TRUE(d["distribution"]["simulated_mean"].is_null());
  EXPECT_EQ(d["distribution"]["observed"].size(), 5u);  // the R-H table's rows
  EXPECT_FALSE(d["rogers_harpending"].is_null());

  // A bootstrap without an accepted replicate: no P-value, no interval.
  fill(r);
  // bootstrap_ran is true again after fill, so the bootstrap is an object whose values are
  // missing: null for the P-values, an empty array for the intervals.
  r.results.bootstrap = bootstrap_outcome();
  r.report.bootstrap.accepted = 0;
  r.report.bootstrap.raggedness = raggedness_test();
  const json e = document(r, json_run_info());
  EXPECT_TRUE(e["bootstrap"]["p_value"].is_null());
  EXPECT_TRUE(e["bootstrap"]["raggedness"]["p_value"].is_null());
  EXPECT_EQ(e["bootstrap"]["intervals"], json::array());
  EXPECT_TRUE(e["distribution"]["simulated_mean"].is_null());
}

TEST_F(JsonResult, NamesThatAreNotUtf8AreWrittenWithReplacementCharacters) {
  ann_missmatch r;
  fill(r);
  run_settings settings = r.settings();
  // The escape ends at the dot, which is no hex digit. The byte e9 opens a three-byte UTF-8
  // sequence that the dot breaks off, so it is replaced by U+FFFD, the bytes ef bf bd. Without a
  // replacement the JSON library throws on such text by default.
  settings.input_name = "pop\xe9.txt";  // Latin-1 e acute
  r.use_settings(settings);
  json_run_info info;
  info.arguments = {"pop\xe9.txt"};
  const json d = document(r, info);
  EXPECT_EQ(d["input"]["file"], "pop\xef\xbf\xbd.txt");
  EXPECT_EQ(d["arguments"][0], "pop\xef\xbf\xbd.txt");
}

// The document is compared as a whole, so any further field would fail the test. started_json
// takes no record, and completed is false where result_json gives true; without arguments the list
// is an empty array, not null.
TEST(JsonStarted, HoldsOnlyTheHead) {
  json_run_info info;
  info.program_version = "1.2.3";
  const json d = json::parse(started_json(info));
  EXPECT_EQ(d, json({{"format", "taufit-result"},
                     {"format_version", 1},
                     {"completed", false},
                     {"program", {{"name", "taufit"}, {"version", "1.2.3"}}},
                     {"arguments", json::array()}}));
}

}  // namespace
