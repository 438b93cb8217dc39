/*
 * Checks how a seed number is brought into the generator's range and what text a run report turns
 * into. The report tests share one filled-in report: one test compares its whole text character by
 * character, the other changes a few fields of a new copy for each case and looks for the line
 * that must appear or vanish. A change to a value in the shared report therefore has to be carried
 * into the full expected text and into the cases that quote it.
 */
#include "taufit/estimation/run_report.h"

#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <string>

#include "taufit/bootstrap/bootstrap_steps.h"

namespace {

TEST(SeedValueOf, BringsTheMagnitudeIntoTheGeneratorRange) {
  // The expected seed is the magnitude of n modulo 161803399: 161803398 stays as it is, 161803399
  // gives 0 and -161803400 gives 1. For LLONG_MIN the remainder is taken before the sign is
  // changed, since -LLONG_MIN does not fit in a long long, while the remainder is zero or negative
  // and small enough to negate.
  const struct {
    long long n;
    long seed;
  } cases[] = {
      {42, 42},
      {-42, 42},
      {0, 0},
      {161803398, 161803398},
      {-161803398, 161803398},
      {161803399, 0},
      {161803400, 1},
      {-161803400, 1},
      {LLONG_MAX, static_cast<long>(LLONG_MAX % 161803399LL)},
      {LLONG_MIN, static_cast<long>(-(LLONG_MIN % 161803399LL))},
  };
  for (const auto& c : cases) EXPECT_EQ(seed_value_of(c.n), c.seed) << c.n;
}

// The baseline of both report tests. Its numbers agree with one another, so that the text reads
// like that of a real run; keep them so when changing one.
run_report full_report() {
  run_report r;
  r.seed = 42;
  r.seed_given = true;
  r.seed_used = true;
  r.model_fit = {true, true, 33, 900, 0.00254183f};
  // This fit stopped with its steps equal to its limit, 900 of 900, and is marked not converged,
  // so the baseline covers the long warning line while the model fit above covers the plain one.
  r.rh_fit = {true, false, 900, 900, 2.5e-6f};
  r.have_raggedness = true;
  r.raggedness = 0.0040813;
  // Class counts are one more than the largest number of differences, because classes start at 0:
  // 27 is printed as 0 ... 26 and 17 as 0 ... 16.
  r.model_ssd_classes = 27;
  r.rh_ssd_classes = 17;
  r.rh_ssd_model_classes = 2.625e-06f;
  bootstrap_report& b = r.bootstrap;
  b.ran = true;
  b.requested = 20;
  b.accepted = 20;
  // 20 accepted, 2 refits not converged and 1 failed simulation make up the 23 attempts.
  b.attempts = 23;
  b.refits_not_converged = 2;
  b.simulations_failed = 1;
  b.reach[kFitTau].reach = 903.5f;
  b.reach[kFitTau].at_reach_from = 723.5f;
  b.reach[kFitTheta0].reach = 901.0f;
  b.reach[kFitTheta0].at_reach_from = 721.0f;
  b.reach[kFitTheta1].reach = 4520.0f;
  b.reach[kFitTheta1].at_reach_from = 3620.0f;
  // Only theta1 sets this count; tau and theta0 keep the default, which the report still prints as
  // 0 together with their limits.
  b.reach[kFitTheta1].at_reach = 2;
  b.reach[kFitTheta1].up_set_by_search[0] = true;
  b.reach[kFitTheta1].up_set_by_search[1] = true;
  // The first index is the alpha level (0, 1, 2 for 0.01, 0.05, 0.1) and the second the parameter
  // (0, 1, 2 for tau, theta0, theta1). These two entries thus give the theta1 upper bound lines at
  // alpha 0.01 and 0.05.
  b.up_limit[0][2] = b.up_limit[1][2] = limit_kind::reach;
  // The index repeats the observed 0.0040813 above; 9 of 20 replicates are at least as ragged,
  // hence the P-value 9 / 20 = 0.45.
  b.raggedness = {true, 0.0040813, 20, 9, 0.45};
  return r;
}

TEST(WriteRunReport, EveryItemOnItsOwnLine) {
  std::ostringstream out;
  out.precision(3);  // the writer uses six digits whatever the stream had
  write_run_report(out, full_report());
  // Exact equality also fixes the order of the lines, the tabs between name, value and note, and
  // the blank line in front.
  EXPECT_EQ(out.str(),
            "\nRun report\n"
            "seed:\t42\tgiven by --seed\n"
            "model fit:\tconverged\n"
            "model fit steps:\t33\n"
            "model fit step limit:\t900\n"
            "model fit SSD:\t0.00254183\n"
            "Rogers-Harpending fit:\tnot converged\tstopped at its step limit: the estimates are "
            "where the search stopped, not a minimum of the SSD\n"
            "Rogers-Harpending fit steps:\t900\n"
            "Rogers-Harpending fit step limit:\t900\n"
            "Rogers-Harpending fit SSD:\t2.5e-06\n"
            "model fit SSD classes:\t27\tthe model fit's SSD sums 0 ... 26 differences\n"
            "Rogers-Harpending fit SSD classes:\t17\tthe Rogers-Harpending fit's SSD sums 0 ... "
            "16 differences, the classes read\n"
            "Rogers-Harpending fit SSD over the model fit's classes:\t2.625e-06\t0 ... 26 "
            "differences: comparable with the model fit's SSD\n"
            "raggedness index:\t0.0040813\n"
            "bootstrap replicates requested:\t20\n"
            "bootstrap replicates accepted:\t20\n"
            "bootstrap attempts:\t23\n"
            "bootstrap refits dropped for non-convergence:\t2\n"
            "bootstrap simulations failed:\t1\n"
            "tau replicates at the search's reach:\t0\trefitted values at or above 723.5; the "
            "search cannot go beyond 903.5\n"
            "theta0 replicates at the search's reach:\t0\trefitted values at or above 721; the "
            "search cannot go beyond 901\n"
            "theta1 replicates at the search's reach:\t2\trefitted values at or above 3620; the "
            "search cannot go beyond 4520\n"
            "theta1 upper bound at alpha 0.01:\tat the search's reach, not bounded by the data\n"
            "theta1 upper bound at alpha 0.05:\tat the search's reach, not bounded by the data\n"
            "raggedness P-value:\t0.45\tshare of replicates with r at least 0.0040813\n"
            "raggedness replicates:\t20\n"
            "raggedness replicates at least as ragged:\t9\n");
  // The writer must put back the caller's precision, not leave its own six digits on the stream.
  EXPECT_EQ(out.precision(), 3);
}

// The lines that differ from the full report in the other situations.
TEST(WriteRunReport, Cases) {
  const struct {
    const char* what;
    // The lambdas below capture nothing, which is what lets them convert to this plain function
    // pointer.
    void (*change)(run_report&);
    const char* line;  // a whole line the report must hold
    const char* absent;  // the start of a line it must not hold ("" = none)
  } cases[] = {
      {"clock seed", [](run_report& r) { r.seed_given = false; },
       "seed:\t42\tfrom the clock; --seed 42 repeats this run", ""},
      {"no fit",
       [](run_report& r) {
         r.seed_used = false;
         // A default search_report counts as a fit that was not run, so its step lines must go as
         // well.
         r.model_fit = search_report();
         r.have_raggedness = false;
         r.bootstrap = bootstrap_report();
       },
       "model fit:\tnot run\tthe run stopped before this fit", "model fit steps:"},
      {"no fit: seed", [](run_report& r) { r.seed_used = false; },
       "seed:\tnot used\tthe run stopped before the fit", ""},
      {"no bootstrap", [](run_report& r) { r.bootstrap = bootstrap_report(); }, "bootstrap:\tnone",
       "bootstrap replicates requested:"},
      {"no bootstrap: index stays", [](run_report& r) { r.bootstrap = bootstrap_report(); },
       "raggedness index:\t0.0040813", "raggedness P-value:"},
      {"gave up",
       [](run_report& r) {
         r.bootstrap.gave_up = true;
         r.bootstrap.accepted = 0;
         r.bootstrap.raggedness = raggedness_test();
       },
       "bootstrap stopped early:\tyes\ttoo many attempts in a row gave no replicate",
       "raggedness replicates:"},
      {"gave up: no P", [](run_report& r) { r.bootstrap.raggedness = raggedness_test(); },
       "raggedness P-value:\tnone\tno accepted replicate", ""},
      {"lower bound", [](run_report& r) { r.bootstrap.low_limit[2][0] = limit_kind::reach; },
       "tau lower bound at alpha 0.1:\tat the search's reach, not bounded by the data", ""},
      {"floor", [](run_report& r) { r.bootstrap.low_limit[0][1] = limit_kind::floor; },
       "theta0 lower bound at alpha 0.01:\tat the floor of the search, not bounded by the data",
       ""},
      {"cap", [](run_report& r) { r.bootstrap.up_limit[1][2] = limit_kind::cap; },
       "theta1 upper bound at alpha 0.05:\tat the refine cap, not bounded by the data", ""},
      {"range end", [](run_report& r) { r.bootstrap.up_limit[0][0] = limit_kind::range_end; },
       "tau upper bound at alpha 0.01:\tat an end of the bootstrap range, set by the number of "
       "replicates",
       ""},
      {"estimate at the cap", [](run_report& r) { r.model_limits.of[2] = limit_kind::cap; },
       "model fit theta1:\tat the refine cap, not bounded by the data", ""},
      {"estimate at the floor", [](run_report& r) { r.rh_limits.of[1] = limit_kind::floor; },
       "Rogers-Harpending fit theta0:\tat the floor of the search, not bounded by the data", ""},
      {"spatial M inside its box",
       [](run_report& r) {
         r.spatial = true;
         r.spatial_M = 2.5f;
       },
       "expansion:\tspatial\tM 2.5 (M = 2Nm)", "model fit M:"},
      {"spatial M at the floor of its box",
       [](run_report& r) {
         r.spatial = true;
         // M has a printable value here on purpose: with the limit set, the report must name the
         // floor instead of showing 3e-05.
         r.spatial_M = 3e-5f;
         r.spatial_M_limit = limit_kind::floor;
       },
       "expansion:\tspatial\tM at the floor of the search, not bounded by the data (M = 2Nm)",
       "expansion:\tspatial\tM 3e-05"},
      {"spatial M at the floor: its line",
       [](run_report& r) {
         // The same situation as the case before; a case holds one required line, and this state
         // must also produce a separate model fit M line.
         r.spatial = true;
         r.spatial_M_limit = limit_kind::floor;
       },
       "model fit M:\tat the floor of the search, not bounded by the data", ""},
      {"M's bound at the cap",
       [](run_report& r) {
         // M's bounds are printed only when this flag is set; the next case sets the same limit
         // without it and expects no such line. M_up_limit has the alpha index alone, so [1] is
         // alpha 0.05.
         r.bootstrap.M_assessed = true;
         r.bootstrap.M_up_limit[1] = limit_kind::cap;
       },
       "M upper bound at alpha 0.05:\tat the refine cap, not bounded by the data", ""},
      {"M's bounds only with M", [](run_report& r) { r.bootstrap.M_up_limit[1] = limit_kind::cap; },
       "bootstrap attempts:\t23", "M upper bound"},
  };
  for (const auto& c : cases) {
    // A new report for each case keeps one case's change from reaching the next.
    run_report r = full_report();
    c.change(r);
    std::ostringstream out;
    write_run_report(out, r);
    const std::string text = out.str();
    // The newlines on both sides make this a match of a whole line, so extra text before or after
    // it fails the case.
    EXPECT_NE(text.find(std::string("\n") + c.line + "\n"), std::string::npos)
        << c.what << "\n" << text;
    // An empty string has to be skipped: the search would then be for a bare newline, which every
    // report contains. There is no newline at the end here, so the start of a line matches
    // whatever value follows it.
    if (*c.absent) {
      EXPECT_EQ(text.find(std::string("\n") + c.absent), std::string::npos)
          << c.what << "\n" << text;
    }
  }
}

}  // namespace
