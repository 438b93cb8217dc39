/*
 * Converts the fitted tau, theta0 and theta1 into years, generations and effective sizes by
 * dividing by twice the mutation rate of the whole stretch. convert_rate_years does all the
 * arithmetic, for the point estimates, the bootstrap intervals and, when a rate interval is given,
 * intervals in which each replicate draws its own rate. The text and JSON writers each call it and
 * only format the result; its generator restarts from the same seed on each call, so both show the
 * same numbers. Limits travel beside the values, so that a bound sitting at a limit can be shown
 * as such instead of as a number.
 */
#include "taufit/estimation/rate_years.h"

#include <algorithm>
#include <cmath>
#include <ios>
#include <limits>
#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

#include "taufit/bootstrap/histogram.h"

// Returns an empty string when neither rate looks misplaced. A rate of 0 counts as not given,
// which is why the lower test also asks for a positive value: 2.5e-8 per generation warns, 0 does
// not.
std::string rate_unit_warning(double per_generation, double per_year) {
  std::ostringstream o;
  if (per_generation > 0.0 && per_generation < 1e-6)
    o << "the rate per site per generation (--mu " << per_generation
      << ") is below 1e-6: rates per site per year look like that; if it is one, give it as "
         "--mu-per-year (with --generation-time for the sizes), or the times come out a "
         "generation time too long";
  if (per_year > 1e-5)
    o << "the rate per site per year (--mu-per-year " << per_year
      << ") is above 1e-5: rates per generation, or per the whole sequence instead of per site, "
         "look like that; if it is one, give it as --mu (per site per generation), or the times "
         "come out too short";
  return o.str();
}

namespace {

// Marks a quantity that cannot be derived; the JSON writer turns it into null.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The per-generation rate of the sites for a per-site rate in the unit
// given: per year x generation time, or per generation as given.
struct unit_of_rate {
  // A generation_time of 0 means unknown: only the unit of the rate itself can then be computed,
  // and the other one gives NaN.
  bool per_year;
  double generation_time;
  int sites;
  // Rate of the whole stretch per year (years) and per generation (sizes).
  double years(double tau, double rate) const {
    // tau = 5 at 1e-7 per site per year over 500 sites gives 5 / (2 x 1e-7 x 500) = 50000 years.
    // The same rate with 25-year generations is 2.5e-6 per generation: 2000 generations, times 25,
    // again 50000 years.
    if (per_year) return tau / (2.0 * rate * sites);
    return generation_time > 0.0 ? tau / (2.0 * rate * sites) * generation_time : kNaN;
  }
  double generations(double tau, double rate) const {
    if (!per_year) return tau / (2.0 * rate * sites);
    return generation_time > 0.0 ? tau / (2.0 * rate * generation_time * sites) : kNaN;
  }
  // theta = 2Nu and tau = 2tu have the same form, so one division serves both: theta = 5 in the
  // example above is a size of 2000.
  double size(double theta, double rate) const { return generations(theta, rate); }
};

// A percentile bound of the converted replicates; limit receives what it
// sits at: the first or last replicate (an end of the range), or the limit
// of the replicate's own estimate (its floor, cap or reach).
double bound(const std::vector<double>& v, const std::vector<limit_kind>& own, float alpha,
             bool lower, limit_kind& limit) {
  // Set before the empty check, so that no replicates gives NaN with no limit attached.
  limit = limit_kind::none;
  if (v.empty()) return kNaN;
  // Indices are sorted instead of values, so that the chosen position still leads to the same
  // replicate's entry in own.
  std::vector<std::size_t> order(v.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return v[a] < v[b]; });
  int lo = 0, up = 0;
  percentile_positions(alpha, static_cast<int>(v.size()), lo, up);
  const int at = lower ? lo : up;
  const std::size_t i = order[static_cast<std::size_t>(at)];
  // The replicate's own limit takes precedence over its position at an end of the range. The value
  // is returned in both cases; the writers decide whether to show it.
  limit = own[i] != limit_kind::none ? own[i] : position_limit(at, static_cast<int>(v.size()));
  return v[i];
}

}  // namespace

rate_years_numbers convert_rate_years(const rate_years& r, const run_results& results) {
  rate_years_numbers n;
  // When both rates are set, the one per year is used.
  const bool per_year = r.per_year > 0.0;
  const double rate = per_year ? r.per_year : r.per_generation;
  const unit_of_rate u{per_year, r.generation_time, r.sites};
  // These flags tell the writers which units can be derived: a rate gives its own unit directly
  // and the other one only through the generation time. Sizes go with generations.
  n.years = per_year || r.generation_time > 0.0;
  n.generations = !per_year || r.generation_time > 0.0;
  n.sizes = n.generations;
  n.fit_years = results.fit.done ? u.years(results.fit.value[kFitTau], rate) : kNaN;
  n.rh_years = results.rh.done ? u.years(results.rh.value[kFitTau], rate) : kNaN;
  n.fit_limit = results.fit.limit[0];
  n.rh_limit = results.rh.limit[0];
  // Time falls as the rate rises, so the value at the high rate is the shorter: tau = 5 over 500
  // sites is 25000 years at 2e-7 and 50000 at 1e-7.
  n.fit_years_at_high = r.interval() && results.fit.done ? u.years(results.fit.value[kFitTau], r.high) : kNaN;
  n.fit_years_at_low = r.interval() && results.fit.done ? u.years(results.fit.value[kFitTau], r.low) : kNaN;
  // Without a bootstrap both interval lists stay empty and replicates is not set from any data,
  // even if a rate interval was given.
  if (!results.bootstrap_ran) return n;
  const bootstrap_outcome& b = results.bootstrap;
  for (std::size_t level = 0; level < b.intervals.size(); ++level) {
    const interval_block& block = b.intervals[level];
    // The expansion's rows, in its table's order.
    const interval_row &tau = block.parameters[0], &theta0 = block.parameters[1],
                       &theta1 = block.parameters[2];
    converted_level l;
    l.alpha = block.alpha;
    // The report's limits are read only for the first kIntervalLevels levels, which keeps the
    // index inside its tables.
    if (level < static_cast<std::size_t>(kIntervalLevels))
      for (int k = 0; k < 3; ++k) {
        l.low_limit[k] = b.report.low_limit[level][k];
        l.up_limit[k] = b.report.up_limit[level][k];
      }
    // One fixed positive rate leaves the order of the replicates unchanged, so the bounds of tau
    // and theta can be converted directly, without going back to the replicates.
    l.years_lower = u.years(tau.lower, rate);
    l.years_upper = u.years(tau.upper, rate);
    l.generations_lower = u.generations(tau.lower, rate);
    l.generations_upper = u.generations(tau.upper, rate);
    l.n0_lower = u.size(theta0.lower, rate);
    l.n0_upper = u.size(theta0.upper, rate);
    l.n1_lower = u.size(theta1.lower, rate);
    l.n1_upper = u.size(theta1.upper, rate);
    n.plain.push_back(l);
  }
  if (!r.interval()) return n;
  // Each replicate's time and sizes take their own rate, drawn log-uniformly between the two
  // rates given, replicate after replicate from a generator started at --seed: the uncertainty
  // of the rate joins that of tau, and the same seed gives the same bounds.
  std::mt19937_64 gen(r.seed);
  // Uniform in the logarithm: between 1e-8 and 1e-6, about half the draws fall below 1e-7. Both
  // ends must be positive and the low one not above the high one.
  std::uniform_real_distribution<double> uniform(std::log(r.low), std::log(r.high));
  std::vector<double> years, generations, n0, n1;
  std::vector<limit_kind> own[3];  // each replicate's estimates at a limit of their search
  // Each replicate's tau, theta0, theta1 (kFitTau, ...).
  const std::vector<std::vector<float>>& rv = b.replicate_values;
  // With fewer than three rows there are no replicates and every bound below is NaN. The theta
  // rows are read at tau's indices, so they must be at least as long.
  const std::size_t count = rv.size() >= 3 ? rv[kFitTau].size() : 0;
  n.replicates = static_cast<int>(count);
  for (std::size_t i = 0; i < count; ++i) {
    // One draw serves all four values of the replicate, which keeps its time and sizes consistent.
    // Any further draw in this loop would shift the later ones and change the output for a given
    // seed.
    const double rb = std::exp(uniform(gen));
    years.push_back(u.years(rv[kFitTau][i], rb));
    generations.push_back(u.generations(rv[kFitTau][i], rb));
    n0.push_back(u.size(rv[kFitTheta0][i], rb));
    n1.push_back(u.size(rv[kFitTheta1][i], rb));
    // Tested on the value before conversion, because the limits are in the units of the search.
    for (int k = 0; k < 3; ++k) own[k].push_back(value_limit(rv[k][i], b.report.limits[k]));
  }
  for (const interval_block& block : b.intervals) {
    converted_level l;
    l.alpha = block.alpha;
    limit_kind ignored;
    // The bounds have to be picked anew from the converted values, as differing rates reorder the
    // replicates: over 500 sites, tau = 4 at 1e-7 is 40000 years but tau = 5 at 2e-7 only 25000.
    l.years_lower = bound(years, own[0], block.alpha, true, l.low_limit[0]);
    l.years_upper = bound(years, own[0], block.alpha, false, l.up_limit[0]);
    l.generations_lower = bound(generations, own[0], block.alpha, true, ignored);
    l.generations_upper = bound(generations, own[0], block.alpha, false, ignored);
    l.n0_lower = bound(n0, own[1], block.alpha, true, l.low_limit[1]);
    l.n0_upper = bound(n0, own[1], block.alpha, false, l.up_limit[1]);
    l.n1_lower = bound(n1, own[2], block.alpha, true, l.low_limit[2]);
    l.n1_upper = bound(n1, own[2], block.alpha, false, l.up_limit[2]);
    n.with_rate.push_back(l);
  }
  return n;
}

namespace {

// Rounded, not truncated: 0.05 as a float lies slightly above 0.05, so the product is just under
// 95 and a plain cast would give 94.
int percent(float alpha) { return static_cast<int>(std::lround(100.0 * (1.0 - alpha))); }

// A value, or the words of the limit it sits at.
struct said {
  double value;
  limit_kind limit;
  // Passed to bound_words so that the wording fits the side of the interval.
  bool lower;
};
std::ostream& operator<<(std::ostream& out, const said& s) {
  if (s.limit == limit_kind::none) return out << s.value;
  return out << bound_words(s.limit, s.lower);
}

void write_level(std::ostream& out, const rate_years_numbers& n, const converted_level& l,
                 const char* how) {
  const int pc = percent(l.alpha);
  // The index k selects the limit: 0 for tau, 1 for theta0, 2 for theta1. Years and generations
  // both come from tau and share index 0.
  auto lo = [&](double v, int k) { return said{v, l.low_limit[k], true}; };
  auto up = [&](double v, int k) { return said{v, l.up_limit[k], false}; };
  if (n.years)
    out << "expansion time in years, " << pc << "% interval" << how << ":\t" << lo(l.years_lower, 0)
        << "\t" << up(l.years_upper, 0) << "\n";
  if (n.generations)
    out << "expansion time in generations, " << pc << "% interval" << how << ":\t"
        << lo(l.generations_lower, 0) << "\t" << up(l.generations_upper, 0) << "\n";
  if (n.sizes) {
    out << "N0, " << pc << "% interval" << how << ":\t" << lo(l.n0_lower, 1) << "\t" << up(l.n0_upper, 1)
        << "\n";
    out << "N1, " << pc << "% interval" << how << ":\t" << lo(l.n1_lower, 2) << "\t" << up(l.n1_upper, 2)
        << "\n";
  }
}

}  // namespace

void write_rate_years(std::ostream& out, const rate_years& r, const run_results& results) {
  if (!r.active()) return;
  // The caller's precision is kept here and put back at the end, so what it writes next to this
  // stream is unaffected.
  const std::streamsize precision = out.precision(6);
  const rate_years_numbers n = convert_rate_years(r, results);
  const bool per_year = r.per_year > 0.0;
  out << "times from the rate:\t" << (per_year ? "per site per year" : "per site per generation")
      << "\n";
  if (per_year) {
    out << "mutation rate per site per year:\t" << r.per_year << "\n"
        << "sites the rate applies to:\t" << r.sites << "\n";
    // Without a generation time the real-units section is not written: the
    // times in years are these.
    if (!(r.generation_time > 0.0)) {
      out << "expansion time in years (rate per year):\t" << said{n.fit_years, n.fit_limit, true}
          << "\tt = tau / (2 x rate x sites)\n";
      for (const converted_level& l : n.plain) write_level(out, n, l, " (rate per year)");
      if (results.rh.done)
        out << "Rogers-Harpending expansion time in years (rate per year):\t"
            << said{n.rh_years, n.rh_limit, true} << "\n";
    }
  }
  if (r.interval()) {
    out << "rate interval (log-uniform, one rate drawn per replicate):\t" << r.low << "\t" << r.high
        << "\n"
        << "rate draws:\t" << n.replicates << " replicates, seed " << r.seed << "\n";
    // The time at the higher rate comes first, so the pair reads from shorter to longer.
    if (n.years)
      out << "expansion time in years at the interval's ends (fit):\t"
          << said{n.fit_years_at_high, n.fit_limit, true} << "\t" << said{n.fit_years_at_low, n.fit_limit, true}
          << "\n";
    for (const converted_level& l : n.with_rate) write_level(out, n, l, " with the rate's uncertainty");
  }
  out.precision(precision);
  out.flush();
}

std::string rate_years_json(const rate_years& r, const run_results& results) {
  using json = nlohmann::ordered_json;
  const rate_years_numbers n = convert_rate_years(r, results);
  // JSON has no NaN or infinity, so anything not finite becomes null.
  auto number = [](double v) -> json { return std::isfinite(v) ? json(v) : json(nullptr); };
  // A bound the data did not give is null, with lower_limit / upper_limit
  // naming the limit (as in the rest of the document).
  auto side = [&](double lo, double up, limit_kind llo, limit_kind lup) {
    auto flag = [](limit_kind k) -> json { return k == limit_kind::none ? json(nullptr) : json(limit_name(k)); };
    return json{{"lower", llo == limit_kind::none ? number(lo) : json(nullptr)},
                {"upper", lup == limit_kind::none ? number(up) : json(nullptr)},
                {"lower_limit", flag(llo)},
                {"upper_limit", flag(lup)}};
  };
  // Serves both lists, so the plain intervals and those with the rate's uncertainty have the same
  // keys; a unit that cannot be derived stays as a null entry.
  auto levels = [&](const std::vector<converted_level>& list) {
    json a = json::array();
    for (const converted_level& l : list) {
      json v;
      v["alpha"] = number(l.alpha);
      v["expansion_time_years"] =
          n.years ? side(l.years_lower, l.years_upper, l.low_limit[0], l.up_limit[0]) : json(nullptr);
      v["expansion_time_generations"] =
          n.generations ? side(l.generations_lower, l.generations_upper, l.low_limit[0], l.up_limit[0])
                        : json(nullptr);
      v["effective_size_before"] =
          n.sizes ? side(l.n0_lower, l.n0_upper, l.low_limit[1], l.up_limit[1]) : json(nullptr);
      v["effective_size_after"] =
          n.sizes ? side(l.n1_lower, l.n1_upper, l.low_limit[2], l.up_limit[2]) : json(nullptr);
      a.push_back(v);
    }
    return a;
  };
  // ordered_json keeps insertion order, so the order of the assignments below is the order of the
  // keys in the output.
  json j;
  j["rate_unit"] = r.per_year > 0.0 ? "per_site_per_year" : "per_site_per_generation";
  j["rate"] = number(r.per_year > 0.0 ? r.per_year : r.per_generation);
  j["sites"] = r.sites;
  j["generation_time_years"] = r.generation_time > 0.0 ? number(r.generation_time) : json(nullptr);
  // Null also when the estimate sits at a limit, as the number would then not be a real estimate
  // of the time.
  j["fit_expansion_time_years"] =
      n.years && n.fit_limit == limit_kind::none ? number(n.fit_years) : json(nullptr);
  j["rogers_harpending_expansion_time_years"] = n.years ? number(n.rh_years) : json(nullptr);
  j["intervals"] = levels(n.plain);
  if (r.interval()) {
    j["rate_interval"] = {{"lower", number(r.low)}, {"upper", number(r.high)},
                          {"draw", "log-uniform, one rate per replicate"},
                          {"seed", r.seed}, {"replicates", n.replicates}};
    j["fit_expansion_time_years_at_interval"] =
        n.years ? json{{"at_upper_rate", number(n.fit_years_at_high)}, {"at_lower_rate", number(n.fit_years_at_low)}}
                : json(nullptr);
    j["intervals_with_rate_uncertainty"] = levels(n.with_rate);
  } else {
    // Without an interval this key is still written, as null, while the two keys for the times and
    // intervals under the rate's uncertainty are left out.
    j["rate_interval"] = nullptr;
  }
  // Compact, on one line; the replace handler substitutes invalid UTF-8 where the default would
  // throw.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}
