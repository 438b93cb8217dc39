/*
 * Turns a run's record into the JSON result document. Small converters each build one part (a fit,
 * a bootstrap, intervals, real units, a comparison), and result_json puts them together on top of
 * the head that the started document also has. The parts follow shared rules: a number that is not
 * finite becomes null, a part that did not run is mostly null and sometimes left out, and a bound
 * at a limit is null with the limit named beside it. Keys keep the order in which they are
 * inserted, so the order of the assignments is the order in the file.
 */
#include "taufit/estimation/json_result.h"

#include "taufit/estimation/expansion_comparison.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "common/rate_models.h"
#include "taufit/estimation/parameter_names.h"

namespace {

using json = nlohmann::ordered_json;

const int kFormatVersion = 1;

// Two-space indentation; text that is not valid UTF-8 (a file name in
// another encoding) gets U+FFFD in place of its bad bytes instead of
// making the library throw.
std::string text_of(const json& d) {
  return d.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// A float in full: the shortest decimal that reads back to it, as a JSON
// number (null when not finite).
json number(float v) {
  // Passed on directly as a double, 0.1f would be written as 0.10000000149011612; by way of its
  // shortest text it is written as 0.1.
  const std::string text = shortest_float_text(v);
  if (text.empty()) return nullptr;
  return std::strtod(text.c_str(), nullptr);
}

json number(double v) {
  // JSON has no notation for NaN or infinity. Finite doubles go to the library unchanged, without
  // the shortening that floats get.
  if (!std::isfinite(v)) return nullptr;
  return v;
}

// An element that is not finite becomes null and is not dropped, so the positions in the list
// still match the classes.
json numbers(const std::vector<float>& v) {
  json a = json::array();
  for (float f : v) a.push_back(number(f));
  return a;
}

const char* model_name(int model) { return rate_models::model(model).name; }

// The rate and shape keys are written for every model, with null where the model does not use the
// value, so a reader can tell an unused parameter from one that was set. The table file is the
// reverse case: it is null for the models that use class tables.
json model_of(const ann_missmatch& r, const run_results& res) {
  json m;
  m["number"] = r.settings().model;
  m["name"] = model_name(r.settings().model);
  m["m1"] = r.m1;
  m["m2"] = r.m2;
  m["m3"] = r.m3;
  m["sites"] = model_sites(r.m1, r.m2, r.m3);
  const bool one_ratio = rate_models::has_rate_ratio(r.settings().model);
  const bool two_ratios = rate_models::has_two_ratios(r.settings().model);
  const bool gamma = rate_models::has_gamma_shape(r.settings().model);
  m["rate_ratio"] = one_ratio ? number(r.rate_ratio) : json(nullptr);
  m["rate_ratio1"] = two_ratios ? number(r.rate_ratio1) : json(nullptr);
  m["rate_ratio2"] = two_ratios ? number(r.rate_ratio2) : json(nullptr);
  m["gamma_alpha"] = gamma ? number(r.gamma_alpha) : json(nullptr);
  m["h_table_file"] =
      rate_models::uses_class_tables(r.settings().model) ? json(nullptr) : json(r.h_file_name);
  m["transition_rate"] = number(r.settings().transition_rate);
  m["tables"] = res.tables;
  return m;
}

// A model as the document's readers loop over it: its name, what it is and
// its parameters in the order of its table (each with the key it has in
// the document, its label in the result files, its unit and its symbol).
json parameters_of(const demography_model::demography& model) {
  json list = json::array();
  for (const demography_model::parameter& p : model.parameters())
    list.push_back(json{{"name", p.name}, {"label", p.label}, {"unit", p.unit}, {"symbol", p.symbol}});
  return list;
}

json description_of(const demography_model::demography& model) {
  return json{{"name", model.name()},
              {"description", model.description()},
              {"parameters", parameters_of(model)}};
}

// at_minimum and probe: what the probe of the point reported found (null
// when it was not probed); probe holds the lower SSD found nearby, null at
// a minimum.

// The expansion's three values v (tau, theta0, theta1) appended to j under
// the table's names.
void add_point(json& j, const json (&v)[3]) {
  // The values must come in the table's order, tau, theta0, theta1, because the names are matched
  // by position alone. The same helper serves numbers, limit names and whole objects, since each
  // element is already JSON. A list with fewer than three elements would still compile and leave
  // null for the rest.
  for (size_t k = 0; k < 3; ++k) j[expansion_rows()[k].name] = v[k];
}

json search_of(const search_report& s, const probe_report& probe,
               const screen_report& screen = screen_report()) {
  // A search that did not run gives null for the whole part. For one that ran, at_minimum and
  // probe are present even without a probe, as null, whereas the screen key is left out when no
  // screen ran.
  if (!s.ran) return nullptr;
  json j{{"converged", s.converged}, {"steps", s.steps}, {"step_limit", s.step_limit}};
  j["at_minimum"] = probe.ran ? json(probe.at_minimum) : json(nullptr);
  // The point is written only when the probe found something lower; at a minimum there is no
  // better point to show and probe stays null.
  if (probe.ran && !probe.at_minimum) {
    json p{{"ssd", number(probe.ssd)}};
    add_point(p, {number(probe.tau), number(probe.theta0), number(probe.theta1)});
    j["probe"] = p;
  } else {
    j["probe"] = nullptr;
  }
  // The screen of other starts: lowest false with the lower point found.
  if (screen.ran) {
    json sc{{"lowest", screen.lowest}, {"starts", screen.starts}, {"ssd", number(screen.ssd)}};
    // When the fit was the lowest of all starts, there is no lower point, so its three coordinates
    // are null while the SSD and the number of starts are still given.
    add_point(sc, {screen.lowest ? json(nullptr) : number(screen.tau),
                   screen.lowest ? json(nullptr) : number(screen.theta0),
                   screen.lowest ? json(nullptr) : number(screen.theta1)});
    j["screen"] = sc;
  }
  return j;
}

// --refine after a search: null when it did not run.
json refine_of(const refine_report& r) {
  // search_point is where the search had ended before the optimiser ran. With refined_kept false
  // the refined SSD was not below the search's, and the fit reported is the search point itself. A
  // refined SSD that never became finite is written as null.
  if (!r.ran) return nullptr;
  json point;
  add_point(point, {number(r.search_tau), number(r.search_theta0), number(r.search_theta1)});
  point["ssd"] = number(r.search_ssd);
  return json{{"search_point", point},
              {"refined_ssd", number(r.refined_ssd)},
              {"refined_kept", r.refined_kept},
              {"theta1_cap", number(r.theta1_cap)},
              {"theta1_at_cap", r.theta1_at_cap},
              {"tau_at_cap", r.tau_at_cap},
              {"evaluations", r.evaluations}};
}

// The JSON name of a limit (limits.h), null for none.
json limit_of(limit_kind k) {
  // Null here means that the value is not at a limit, so next to a null bound a reader finds a
  // name, and next to a number finds null.
  if (k == limit_kind::none) return nullptr;
  return limit_name(k);
}

// A bound or converted value: null when it sits at a limit (the flag beside
// it names which).
json bounded_number(double v, limit_kind k) {
  if (k != limit_kind::none) return nullptr;
  return number(v);
}

// Kept beside the double version so that a float bound reaches number(float) and gets its shortest
// text. With the double version alone it would be widened first and written with digits that the
// float does not hold. The double version is for converted times and sizes.
json bounded_number(float v, limit_kind k) {
  if (k != limit_kind::none) return nullptr;
  return number(v);
}

// Writes the three parameters of the expansion only. For a spatial run the caller adds M to this
// object, to its limits and to its initial values afterwards.
json fit_of(const fit_numbers& f, const search_report& s, const refine_report& refine,
            const probe_report& probe, const screen_report& screen) {
  if (!f.done) return nullptr;
  json j;
  const std::vector<demography_model::parameter>& rows = expansion_rows();
  for (size_t k = 0; k < rows.size(); ++k) j[rows[k].name] = number(f.value[k]);
  // An estimate at a limit stays a number, flagged here.
  json limits;
  for (size_t k = 0; k < rows.size(); ++k) limits[rows[k].name] = limit_of(f.limit[k]);
  j["limits"] = limits;
  j["ssd"] = number(f.ssd);
  j["ssd_classes"] = f.ssd_classes;
  j["search"] = search_of(s, probe, screen);
  j["refine"] = refine_of(refine);
  return j;
}

// The two set_by_search flags are added only when a reach is given. Rows without one, such as
// ratios and class frequencies, pass null, and level is then not used.
json row_of(const interval_row& row, const parameter_reach* reach, int level) {
  json j{{"estimate", number(row.estimate)},
         {"lower", number(row.lower)},
         {"upper", number(row.upper)}};
  if (reach) {
    j["lower_set_by_search"] = reach->low_set_by_search[level];
    j["upper_set_by_search"] = reach->up_set_by_search[level];
  }
  return j;
}

// The row of tau, theta0 or theta1 (k): a side at a limit is null, with
// lower_limit / upper_limit naming the limit (null: bounded by the data).
json parameter_row_of(const interval_row& row, const parameter_reach& reach,
                      const bootstrap_report& b, int level, int k) {
  // The row is built with plain numbers first, then lower and upper are overwritten. Assigning to
  // a key that exists keeps its place, so the two limit keys still come last.
  json j = row_of(row, &reach, level);
  const limit_kind lo = b.low_limit[level][k], up = b.up_limit[level][k];
  j["lower"] = bounded_number(row.lower, lo);
  j["upper"] = bounded_number(row.upper, up);
  j["lower_limit"] = limit_of(lo);
  j["upper_limit"] = limit_of(up);
  return j;
}

json reach_of(const parameter_reach& p) {
  return json{{"reach", number(p.reach)},
              {"at_reach_from", number(p.at_reach_from)},
              {"replicates_at_reach", p.at_reach}};
}

json bootstrap_of(const run_results& res, const bootstrap_report& b) {
  // Null means that no bootstrap ran. One that ran but accepted nothing still gives the full
  // object with its counts of attempts and failures, and with a null p_value.
  if (!res.bootstrap_ran) return nullptr;
  const bootstrap_outcome& o = res.bootstrap;
  json j;
  j["requested"] = b.requested;
  j["accepted"] = b.accepted;
  j["attempts"] = b.attempts;
  j["refits_not_converged"] = b.refits_not_converged;
  j["simulations_failed"] = b.simulations_failed;
  j["stopped_early"] = b.gave_up;
  // Accepted replicates and the share of attempts dropped; above 10% the
  // accepted replicates are a selection.
  j["dropped_share"] = b.attempts > 0 ? number(dropped_share(b)) : json(nullptr);
  j["accepted_are_selection"] = accepted_are_selection(b);
  j["refits_refined"] = b.refits_refined;
  // A P-value from N replicates with none as extreme as the data is below
  // 1/(N+1), not 0: the document gives 1/(N+1) and p_value_below true.
  const bool fit_below = o.replicates > 0 && o.p_value == 0.0f;
  // With 99 replicates and a P-value of 0 this writes 1 / (99 + 1) = 0.01 and sets p_value_below.
  // With one or more replicates counted, the P-value is written as it stands.
  j["p_value"] = o.replicates > 0 ? (fit_below ? json(1.0 / (static_cast<double>(o.replicates) + 1))
                                               : number(o.p_value))
                                  : json(nullptr);
  j["p_value_below"] = fit_below;
  const raggedness_test& rg = b.raggedness;
  // Decided by the count and not by comparing the P-value with 0. The test has its own number of
  // replicates, which is the one used in 1/(N+1), and it can be untested although the bootstrap
  // accepted replicates.
  const bool ragged_below = rg.tested && rg.replicates > 0 && rg.at_least_observed == 0;
  j["raggedness"] = json{
      {"observed", number(rg.observed)},
      {"p_value", rg.tested ? (ragged_below ? json(1.0 / (static_cast<double>(rg.replicates) + 1))
                                            : number(rg.p_value))
                            : json(nullptr)},
      {"p_value_below", ragged_below},
      {"replicates", rg.replicates},
      {"at_least_observed", rg.at_least_observed}};
  json reach;
  add_point(reach, {reach_of(b.reach[0]), reach_of(b.reach[1]), reach_of(b.reach[2])});
  j["search_reach"] = reach;
  j["refine_cap"] = b.theta1_cap.capped
                        ? json{{"theta1_cap", number(b.theta1_cap.theta1_cap)},
                               {"replicates_at_cap", b.theta1_cap.at_cap}}
                        : json(nullptr);
  json levels = json::array();
  for (size_t l = 0; l < o.intervals.size(); ++l) {
    const interval_block& blk = o.intervals[l];
    const int level = static_cast<int>(l) < kIntervalLevels ? static_cast<int>(l) : 0;
    json v;
    v["alpha"] = number(blk.alpha);
    // In the order tau, theta1, theta0 of the result file's rows.
    const std::vector<demography_model::parameter>& rows = expansion_rows();
    v[rows[0].name] = parameter_row_of(blk.parameters[0], b.reach[0], b, level, 0);
    v[rows[2].name] = parameter_row_of(blk.parameters[2], b.reach[2], b, level, 2);
    if (b.theta1_cap.capped) {
      // Added to the theta1 row already stored in v, since the cap counted here is the one on
      // theta1. Without a capped refinement the keys are missing, in step with refine_cap being
      // null.
      v[rows[2].name]["lower_at_refine_cap"] = b.theta1_cap.low_at_cap[level];
      v[rows[2].name]["upper_at_refine_cap"] = b.theta1_cap.up_at_cap[level];
    }
    v[rows[1].name] = parameter_row_of(blk.parameters[1], b.reach[1], b, level, 1);
    if (res.spatial) {
      // M's sides at a limit are null, named as those of the others.
      const interval_row& M = blk.parameters[3];
      // M has no entry among the three reaches, so it is built without the search flags. Where M
      // was not assessed both kinds are none, and the bounds are then written as numbers.
      json m = row_of(M, nullptr, level);
      const limit_kind lo = b.M_assessed ? b.M_low_limit[level] : limit_kind::none;
      const limit_kind up = b.M_assessed ? b.M_up_limit[level] : limit_kind::none;
      m["lower"] = bounded_number(M.lower, lo);
      m["upper"] = bounded_number(M.upper, up);
      m["lower_limit"] = limit_of(lo);
      m["upper_limit"] = limit_of(up);
      v[migration_row().name] = m;
    }
    v["theta1_over_theta0"] = row_of(blk.theta_ratio, nullptr, level);
    v["mean_pairwise_differences"] = row_of(blk.mean_differences, nullptr, level);
    v["polymorphic_sites"] = row_of(blk.polymorphic_sites, nullptr, level);
    json classes = json::array();
    for (size_t i = 0; i < blk.classes.size(); ++i) {
      json c = row_of(blk.classes[i], nullptr, level);
      // The position in the list is the number of differences: the first entry is for 0
      // differences, the next for 1.
      c["differences"] = static_cast<int>(i);
      classes.push_back(c);
    }
    v["classes"] = classes;
    levels.push_back(v);
  }
  j["intervals"] = levels;
  // --calibrate only: without it the document is as before.
  const calibration_outcome& c = o.calibration;
  // The calibrated key has three states: absent when no inner replicates were requested, null when
  // they were requested but the calibration did not run, and an object when it ran.
  if (c.inner_requested > 0) {
    if (!c.ran) {
      j["calibrated"] = nullptr;
    } else {
      const std::vector<demography_model::parameter>& names = expansion_rows();
      json cal;
      cal["method"] = c.inversion ? "test inversion" : "double bootstrap";
      cal["p_value"] = number(c.p_value);
      // Shared by the main calibrated levels and, for a test inversion, the double bootstrap's
      // levels, so both lists have the same layout. The captured names give the parameter keys.
      auto interval_list = [&](const std::vector<calibrated_level>& levels) {
        json ivs = json::array();
        for (const calibrated_level& l : levels) {
          json v;
          v["alpha"] = number(l.alpha);
          for (int k = 0; k < kCalParameters; ++k) {
            const calibrated_side& lo = l.lower[k];
            const calibrated_side& up = l.upper[k];
            // An unbounded side the test inversion left open has no limit
            // kind: "not_bounded".
            auto flag = [](const calibrated_side& side) {
              // A bounded side has a number and needs no flag. For an open side the value is null,
              // and the flag gives the reason.
              if (side.bounded) return json(nullptr);
              return side.limit == limit_kind::none ? json("not_bounded")
                                                    : json(limit_name(side.limit));
            };
            v[names[k].name] = json{{"lower", lo.bounded ? number(lo.value) : json(nullptr)},
                                    {"upper", up.bounded ? number(up.value) : json(nullptr)},
                                    {"lower_limit", flag(lo)},
                                    {"upper_limit", flag(up)}};
          }
          ivs.push_back(v);
        }
        return ivs;
      };
      cal["intervals"] = interval_list(c.levels);
      if (c.inversion) {
        // Every value tested, from the fit outward on each side: its
        // P-value, the data sets simulated, and the fit to the data with
        // the parameter held there (the values simulated under).
        json tests;
        for (int k = 0; k < kCalParameters; ++k) {
          json sides;
          // Side 0 is the lower one and side 1 the upper one. A side with no tested values gives
          // an empty list and not null.
          for (int side = 0; side < 2; ++side) {
            json list = json::array();
            for (const inversion_point& pt : o.inversion.sides[k][side].points) {
              json held;
              // The held fit is indexed by the kCal constants, so its values are named one by one
              // here to reach add_point in the order it expects.
              add_point(held, {number(pt.nuisance[kCalTau]), number(pt.nuisance[kCalTheta0]),
                               number(pt.nuisance[kCalTheta1])});
              held["ssd"] = number(pt.ssd);
              list.push_back(json{{"value", pt.value},
                                  {"p_value", pt.p},
                                  {"simulations", pt.simulations},
                                  {"held_fit", held}});
            }
            sides[side == 0 ? "lower" : "upper"] = list;
          }
          tests[names[k].name] = sides;
        }
        cal["simulations"] = c.inversion_simulations;
        cal["double_bootstrap_intervals"] = interval_list(c.double_levels);
        cal["tests"] = tests;
      }
      j["calibrated"] = cal;
    }
  }
  return j;
}

// An estimate at a limit converts into no time or size: null, with
// "limits" naming the limit of each.
json converted_point(const real_units& u, const fit_numbers& f) {
  // Tau gives the time, theta0 the size before the expansion and theta1 the size after it. The
  // years are null for two reasons, a missing generation time or a tau at a limit; expansion_time
  // under limits is set in the second case and tells them apart.
  if (!f.done) return nullptr;
  return json{{"expansion_time_generations", bounded_number(u.generations(f.value[kFitTau]), f.limit[0])},
              {"expansion_time_years",
               u.has_years() ? bounded_number(u.years(f.value[kFitTau]), f.limit[0]) : json(nullptr)},
              {"effective_size_before", bounded_number(u.effective_size(f.value[kFitTheta0]), f.limit[1])},
              {"effective_size_after", bounded_number(u.effective_size(f.value[kFitTheta1]), f.limit[2])},
              {"limits", json{{"expansion_time", limit_of(f.limit[0])},
                              {"effective_size_before", limit_of(f.limit[1])},
                              {"effective_size_after", limit_of(f.limit[2])}}}};
}

// Takes doubles because the bounds were converted from the fitted scale. The limit kinds are those
// of the parameter behind the value: a converted bound is at a limit exactly where its tau or
// theta is.
json bounds(double lower, double upper, limit_kind lo = limit_kind::none,
            limit_kind up = limit_kind::none) {
  return json{{"lower", bounded_number(lower, lo)},
              {"upper", bounded_number(upper, up)},
              {"lower_limit", limit_of(lo)},
              {"upper_limit", limit_of(up)}};
}

json real_units_of(const real_units& u, const run_results& res) {
  if (!u.active()) return nullptr;
  json j;
  j["mutation_rate_per_site_per_generation"] = number(u.rate);
  j["sites"] = u.sites;
  j["mutation_rate_per_generation"] = number(u.per_generation());
  j["generation_time_years"] = u.has_years() ? number(u.generation_time) : json(nullptr);
  j["fit"] = converted_point(u, res.fit);
  json levels = json::array();
  // Without a bootstrap the list stays empty and is still written, unlike the bootstrap part of
  // the document, which is null then.
  if (res.bootstrap_ran)
    for (size_t i = 0; i < res.bootstrap.intervals.size(); ++i) {
      const interval_block& b = res.bootstrap.intervals[i];
      // The expansion's rows, in its table's order.
      const interval_row &tau = b.parameters[0], &theta0 = b.parameters[1], &theta1 = b.parameters[2];
      const bootstrap_report& rep = res.bootstrap.report;
      const int l = static_cast<int>(i) < kIntervalLevels ? static_cast<int>(i) : 0;
      json v;
      v["alpha"] = number(b.alpha);
      v["expansion_time_generations"] =
          bounds(u.generations(tau.lower), u.generations(tau.upper), rep.low_limit[l][0],
                 rep.up_limit[l][0]);
      // Years and generations come from the same tau bounds, so both use the limits of parameter
      // 0; a side that is null in one is null in the other.
      v["expansion_time_years"] = u.has_years() ? bounds(u.years(tau.lower), u.years(tau.upper),
                                                         rep.low_limit[l][0], rep.up_limit[l][0])
                                                : json(nullptr);
      v["effective_size_before"] =
          bounds(u.effective_size(theta0.lower), u.effective_size(theta0.upper),
                 rep.low_limit[l][1], rep.up_limit[l][1]);
      v["effective_size_after"] =
          bounds(u.effective_size(theta1.lower), u.effective_size(theta1.upper),
                 rep.low_limit[l][2], rep.up_limit[l][2]);
      levels.push_back(v);
    }
  j["intervals"] = levels;
  j["rogers_harpending"] = converted_point(u, res.rh);
  return j;
}

// One fit of --expansion both: estimates, SSD, the fit test and the 95%
// intervals.
json comparison_entry(const expansion_summary& s) {
  if (!s.done) return nullptr;
  json j;
  add_point(j, {number(s.value[kFitTau]), number(s.value[kFitTheta0]), number(s.value[kFitTheta1])});
  j["ssd"] = number(s.ssd);
  j["ssd_classes"] = s.ssd_classes;
  json limits;
  add_point(limits, {limit_of(s.fit_limit[0]), limit_of(s.fit_limit[1]), limit_of(s.fit_limit[2])});
  j["limits"] = limits;
  j["replicates"] = s.replicates;
  j["p_value"] = s.tested ? number(s.p_value) : json(nullptr);
  if (s.spatial) {
    // The limits were copied into j above, so M's entry has to go into j's copy; adding it to the
    // local object at this point would not reach the document.
    j[migration_row().name] = number(s.value[kFitM]);
    j["limits"][migration_row().name] = limit_of(s.fit_limit[3]);
  }
  // Stays null unless the summary points at a 95% block, which it does only for a tested fit. The
  // bounds are read through that pointer, so the record summarised must still exist here.
  json intervals = nullptr;
  if (s.interval95) {
    // The bounds as bootstrap.intervals writes them (single precision).
    auto bounds_of = [&s](const interval_row& r, int k) {
      return json{{"lower", bounded_number(r.lower, s.lower_limit[k])},
                  {"upper", bounded_number(r.upper, s.upper_limit[k])},
                  {"lower_limit", limit_of(s.lower_limit[k])},
                  {"upper_limit", limit_of(s.upper_limit[k])}};
    };
    const interval_block& b = *s.interval95;
    intervals = json::object();
    add_point(intervals, {bounds_of(b.parameters[0], 0), bounds_of(b.parameters[1], 1),
                          bounds_of(b.parameters[2], 2)});
    if (s.spatial) intervals[migration_row().name] = bounds_of(b.parameters[3], 3);
  }
  j["intervals_95"] = intervals;
  j["parameters"] = parameters_of(s.spatial ? demography_model::spatial_model()
                                            : demography_model::demographic_model());
  return j;
}

// --expansion with a list: each model's estimates, SSD, bootstrap, fit
// test, intervals and test against constant size, in the list's order.
json models_compared_of(const model_comparison& c) {
  // Each model brings its own parameter table, so the loops go by the size of that table and not
  // by the fixed three rows of the expansion. The estimates are read at every index of the table
  // and must be at least as many, while shorter lists of limits or intervals are tolerated.
  json out;
  out["list"] = c.list;
  out["ssd_classes"] = c.classes;
  json models = json::array();
  json rejecting = json::array();
  bool any_test = false;
  for (const compared_model& r : c.models) {
    json m;
    m["model"] = r.model->name();
    m["description"] = r.model->description();
    json est, iv, est_limits;
    const auto& ps = r.model->parameters();
    for (size_t i = 0; i < ps.size(); ++i) {
      est[ps[i].name] = number(r.estimate[i]);
      est_limits[ps[i].name] =
          limit_of(i < r.estimate_limit.size() ? r.estimate_limit[i] : limit_kind::none);
      if (i < r.intervals.size()) {
        json levels;
        // The key is chosen by thresholds, so a level that is not exactly the decimal still finds
        // its name: 0.99 is above 0.98 and gives "0.99", 0.95 is above 0.94 and gives "0.95", and
        // 0.90 falls through to "0.9". Two levels in the same range would overwrite each other.
        for (const model_interval& v : r.intervals[i])
          levels[v.level > 0.98 ? "0.99" : v.level > 0.94 ? "0.95" : "0.9"] =
              json{{"lower", v.lower_limit == limit_kind::none ? number(v.lower) : json(nullptr)},
                   {"upper", v.upper_limit == limit_kind::none ? number(v.upper) : json(nullptr)},
                   {"lower_limit", v.lower_limit == limit_kind::none ? json(nullptr)
                                                                   : json(limit_name(v.lower_limit))},
                   {"upper_limit", v.upper_limit == limit_kind::none ? json(nullptr)
                                                                   : json(limit_name(v.upper_limit))}};
        iv[ps[i].name] = levels;
      }
    }
    m["estimates"] = est;
    // An estimate at a limit stays a number, flagged here.
    m["limits"] = est_limits;
    m["ssd"] = number(r.ssd);
    m["replicates"] = r.replicates;
    m["attempts"] = r.attempts;
    // None of N as extreme as the data: 1/(N+1) with p_value_below, as above.
    const bool fit_below = r.replicates > 0 && r.p_value == 0.0;
    m["p_value"] = r.replicates > 0 ? number(fit_below ? 1.0 / (r.replicates + 1.0) : r.p_value)
                                    : json(nullptr);
    m["p_value_below"] = fit_below;
    // The intervals come from the replicates, so without any the part is null even if entries were
    // collected above.
    m["intervals"] = r.replicates > 0 ? iv : json(nullptr);
    // --calibrate: the double bootstrap's intervals and fit test.
    if (r.calibration.ran) {
      const model_calibration& k = r.calibration;
      json civ;
      for (size_t i = 0; i < ps.size() && i < k.intervals.size(); ++i) {
        json levels;
        // The levels list runs parallel to the intervals: entry l holds the pair for the lower and
        // the upper side of interval l, so it must be at least as long.
        for (size_t l = 0; l < k.intervals[i].size(); ++l) {
          const model_interval& v = k.intervals[i][l];
          levels[v.level > 0.98 ? "0.99" : v.level > 0.94 ? "0.95" : "0.9"] =
              json{{"lower", v.lower_limit == limit_kind::none ? number(v.lower) : json(nullptr)},
                   {"upper", v.upper_limit == limit_kind::none ? number(v.upper) : json(nullptr)},
                   {"lower_limit", v.lower_limit == limit_kind::none ? json(nullptr)
                                                                   : json(limit_name(v.lower_limit))},
                   {"upper_limit", v.upper_limit == limit_kind::none ? json(nullptr)
                                                                   : json(limit_name(v.upper_limit))},
                   {"lower_level", number(k.levels[i][l].first)},
                   {"upper_level", number(k.levels[i][l].second)}};
        }
        civ[ps[i].name] = levels;
      }
      // The N in 1/(N+1) is here the number of replicates used by the calibration, not the number
      // the bootstrap accepted: with 199 used and a P-value of 0 it writes 1/200 = 0.005.
      const bool below = k.p_value == 0.0;
      m["calibrated"] = json{{"inner_requested", k.inner_requested},
                             {"replicates_used", k.replicates_used},
                             {"inner_accepted", k.inner_accepted},
                             {"inner_attempts", k.inner_attempts},
                             {"p_value", number(below ? 1.0 / (k.replicates_used + 1.0) : k.p_value)},
                             {"p_value_below", below},
                             {"intervals", civ}};
    } else {
      m["calibrated"] = nullptr;
    }
    if (r.tested && r.test_replicates > 0) {
      // Remembers that at least one model was tested against constant size. It lets
      // constant_rejected_by separate an empty list, where tests were made and none rejected, from
      // null, where no test was made.
      any_test = true;
      const bool below = r.p_constant == 0.0;
      m["against_constant"] =
          json{{"ssd_improvement", number(r.improvement)},
               {"data_sets", r.test_replicates},
               {"p_value", number(below ? 1.0 / (r.test_replicates + 1.0) : r.p_constant)},
               {"p_value_below", below},
               {"rejects_constant_at_5pc", r.p_constant < 0.05}};
      if (r.p_constant < 0.05) rejecting.push_back(r.model->name());
    } else {
      m["against_constant"] = nullptr;
    }
    m["parameters"] = parameters_of(*r.model);
    models.push_back(m);
  }
  out["models"] = models;
  out["constant_rejected_by"] = any_test ? rejecting : json(nullptr);
  // The document's fit is the run's own; when the list does not hold its
  // model it is a reference only, and the main result is the list's first.
  const compared_model* main = main_result(c);
  // main_result may return null, so the name is read only after the check.
  out["main_model"] = main ? json(main->model->name()) : json(nullptr);
  out["run_fit"] = c.run_fit ? json{{"model", c.run_fit->name()}, {"listed", run_fit_listed(c)}}
                             : json(nullptr);
  return out;
}

// Common to the document written at the start and the one written at the end, so a reader can
// identify the format, the program and the arguments in both. A document with completed false
// holds these keys and nothing more.
json head(const json_run_info& info, bool completed) {
  json d;
  d["format"] = "taufit-result";
  d["format_version"] = kFormatVersion;
  d["completed"] = completed;
  d["program"] = json{{"name", "taufit"}, {"version", info.program_version}};
  d["arguments"] = info.arguments;
  return d;
}

}  // namespace

// Tries 1 to 9 significant digits and stops at the first text that reads back as the same float.
// 0.1f stops after one digit, and 1.0f / 3 after eight, as 0.33333334. Nine digits are enough for
// any finite float, so the loop ends with an exact text. The empty string marks a value that is
// not finite, which number() turns into null.
std::string shortest_float_text(float v) {
  if (!std::isfinite(v)) return "";
  char buf[32];
  for (int digits = 1; digits <= 9; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, static_cast<double>(v));
    if (std::strtof(buf, nullptr) == v) break;
  }
  return buf;
}

std::string started_json(const json_run_info& info) { return text_of(head(info, false)); }

// Reads the finished record and changes nothing in it. The results hold what was estimated and the
// report holds how the searches and the bootstrap went; most parts need both, so they are passed
// in pairs that belong to the same fit.
std::string result_json(const ann_missmatch& r, const json_run_info& info) {
  const run_results& res = r.results;
  const run_report& rep = r.report;
  json d = head(info, true);
  d["errors"] = json::array();
  // completed is true in this document even when an error is listed, so a reader has to look at
  // errors as well.
  if (!res.model_fit_error.empty()) d["errors"].push_back(res.model_fit_error);
  d["input"] = json{{"file", r.settings().input_name},
                    {"result_file", info.result_file},
                    {"pairs", r.pair_count},
                    {"sample_size", r.sample_size},
                    {"classes_read", r.class_count_plus1 - 1}};
  d["model"] = model_of(r, res);
  // The two keys are added for a spatial run only; elsewhere they are absent and not null.
  if (res.spatial) {
    d["model"]["expansion"] = "spatial";
    d["model"]["demes"] = r.settings().demes;
  }
  d["seed"] = rep.seed_used
                  ? json{{"value", rep.seed}, {"source", rep.seed_given ? "--seed" : "clock"}}
                  : json(nullptr);
  // A negative threads_requested stands for no request: threads is then null and replicate_streams
  // is "single". A value of 0 or more is written as it is, with "per attempt".
  d["settings"] = json{{"bootstraps_requested", info.bootstraps_requested},
                       {"step_limit", r.max_steps},
                       {"tolerance", number(r.tolerance)},
                       {"simulation_population_size", r.pop_size},
                       {"refine", r.settings().refine},
                       {"threads", info.threads_requested >= 0 ? json(info.threads_requested)
                                                               : json(nullptr)},
                       {"replicate_streams", info.threads_requested >= 0 ? "per attempt"
                                                                         : "single"}};

  json fit = fit_of(res.fit, rep.model_fit, rep.model_refine, rep.model_probe, rep.model_screen);
  // The check matters because assigning a key to a null JSON value turns it into an object; a fit
  // that did not run would then look like one with nothing but initial values.
  if (!fit.is_null()) {
    const std::vector<demography_model::parameter>& rows = expansion_rows();
    const float initial[3] = {res.initial_tau, res.initial_theta0, res.initial_theta1};
    json start;
    for (size_t k = 0; k < rows.size(); ++k) start[rows[k].name] = number(initial[k]);
    start["ssd"] = number(res.initial_ssd);
    fit["initial"] = start;
  }
  // Has to follow the block above, which creates the initial object; M then comes after the other
  // three values and the SSD.
  if (res.spatial && !fit.is_null()) {
    fit[migration_row().name] = number(res.fit.value[kFitM]);
    fit["limits"][migration_row().name] = limit_of(res.fit.limit[kFitM]);
    fit["initial"][migration_row().name] = number(res.initial_M);
  }
  d["fit"] = fit;
  d["rogers_harpending"] = fit_of(res.rh, rep.rh_fit, rep.rh_refine, rep.rh_probe, rep.rh_screen);
  // As with the fit, keys are added only when the part is an object, so a model that was not
  // fitted stays null.
  if (res.rh.done) {
    // Its SSD over the model fit's classes, comparable with fit.ssd.
    d["rogers_harpending"]["ssd_over_model_classes"] = number(rep.rh_ssd_model_classes);
    d["rogers_harpending"]["model_ssd_classes"] = rep.model_ssd_classes;
  }

  json dist;
  // The model fit's table has K rows, the Rogers-Harpending one k <= K.
  dist["observed"] = numbers(res.fit.done ? res.observed : res.rh_observed);
  dist["expected"] = res.fit.done ? numbers(res.expected) : json(nullptr);
  // A bootstrap without accepted replicates has no mean to show, so it is treated like one that
  // did not run.
  dist["simulated_mean"] = res.bootstrap_ran && res.bootstrap.replicates > 0
                               ? numbers(res.bootstrap.simulated_mean)
                               : json(nullptr);
  dist["rogers_harpending"] = res.rh.done ? numbers(res.rh_expected) : json(nullptr);
  dist["raggedness_index"] = rep.have_raggedness ? number(rep.raggedness) : json(nullptr);
  d["distribution"] = dist;

  d["bootstrap"] = bootstrap_of(res, rep.bootstrap);
  d["real_units"] = real_units_of(info.units, res);
  // The part arrives as text and is parsed, so that it is nested as an object and not as one
  // quoted string. Parsing into the ordered type keeps its keys in the order written. The key is
  // absent when no rates are active.
  if (info.rates.active()) d["rate_years"] = json::parse(rate_years_json(info.rates, res));
  if (info.spatial_alongside) {
    // The main record is taken as the demographic fit and the one alongside as the spatial fit.
    // Both summaries may point into their records, which live through this call.
    const expansion_summary demographic = summary_of(r);
    const expansion_summary spatial = summary_of(*info.spatial_alongside);
    json c;
    c["demographic"] = comparison_entry(demographic);
    c["spatial"] = comparison_entry(spatial);
    const char* lower = lower_ssd(demographic, spatial);
    c["lower_ssd"] = *lower ? json(lower) : json(nullptr);
    d["expansion_comparison"] = c;
  }
  // Uses the same key as the pair above but another layout, with a models list. If both were
  // given, this one would replace the pair.
  if (info.models_compared) d["expansion_comparison"] = models_compared_of(*info.models_compared);
  // The models of fit and rogers_harpending (the sudden expansion fitted
  // as Rogers and Harpending did), for readers that loop over parameters.
  d["demography"] =
      json{{"fit", description_of(res.spatial ? demography_model::spatial_model()
                                               : demography_model::demographic_model())},
           {"rogers_harpending", description_of(demography_model::demographic_model())}};
  return text_of(d);
}
