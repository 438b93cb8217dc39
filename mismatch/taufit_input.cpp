// Starting values and the taufit input file.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "common/rate_models.h"
#include "mismatch/mismatch.h"

namespace mismatch {

namespace {

// taufit reads reals with strtod: six significant digits, %g style.
std::string g6(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

}  // namespace

StartValues moment_estimates(double mean, double variance, double theta1_start) {
  StartValues s;
  // Rogers A.R. (1995) Genetic evidence for a Pleistocene population
  // explosion. Evolution 49:608-615.  With theta1 infinite the mismatch
  // distribution has mean m = tau + theta0 and variance
  // v = theta0 + theta0^2 + tau, hence theta0 = sqrt(v - m), tau = m - theta0.
  if (!(variance > mean)) {
    s.why = "the variance of the pairwise differences (" + g6(variance) +
            ") is not above their mean (" + g6(mean) + "): theta0 = sqrt(variance - mean) cannot be formed";
    return s;
  }
  s.theta0 = std::sqrt(variance - mean);
  s.tau = mean - s.theta0;
  if (!(s.tau > 0)) {
    s.why = "tau = mean - theta0 = " + g6(s.tau) + " is not above 0 (theta0 = " + g6(s.theta0) +
            ", mean " + g6(mean) + ")";
    return s;
  }
  // theta1 stands for the large size after the expansion.  Far above 50 the
  // stationary series of taufit's expected distribution run past its length.
  s.theta1 = theta1_start > 0 ? theta1_start : std::max(50.0, 10.0 * s.theta0);
  s.formed = true;
  return s;
}

std::vector<std::string> tables_needed(const ModelSettings& m, std::size_t length) {
  const long L = static_cast<long>(length);
  // Model 2's second class is the rest of the sequence.
  const std::vector<long> sites = rate_models::class_sites(m.model, L, m.m1, m.m2, m.m3);
  const long m2 = sites.size() > 1 ? sites[1] : m.m2;
  return rate_models::tables_needed(
      m.model, m.m1, m2, m.m3, rate_models::table_file_name(rate_models::table_kind::gamma, L));
}

std::string check_settings(const ModelSettings& m, std::size_t length) {
  const long L = static_cast<long>(length);
  if (L <= 0) return "no sites are used, so there is no sequence length to write";
  switch (m.model) {
    case 2:
      if (m.m1 <= 0) return "--m1 must be above 0";
      if (L - m.m1 <= 0)
        return "--m1 " + std::to_string(m.m1) + " leaves no sites for the second class (m2 = " +
               std::to_string(L) + " sites used - m1 must be above 0)";
      if (!(m.r > 0)) return "--r must be above 0";
      return "";
    case 3:
      if (m.m1 <= 0 || m.m2 <= 0) return "--m1 and --m2 must be above 0";
      if (L - m.m1 - m.m2 <= 0)
        return "--m1 " + std::to_string(m.m1) + " and --m2 " + std::to_string(m.m2) +
               " leave no sites for the third class (m3 = " + std::to_string(L) +
               " sites used - m1 - m2 must be above 0)";
      if (!(m.r > 0)) return "--r must be above 0";
      return "";
    case 4:
      if (m.m1 <= 0 || m.m2 <= 0 || m.m3 <= 0) return "--m1, --m2 and --m3 must be above 0";
      if (!(m.r1 > 0) || !(m.r2 > 0)) return "--r1 and --r2 must be above 0";
      return "";
    case 5:
      if (!(m.alpha > 0)) return "--alpha must be above 0";
      return "";
    default:
      return "the model must be 2, 3, 4 or 5";
  }
}

namespace {

// Tables of mutab: at most 20000 sites; by default min(max(n + 60, 300),
// 1000) hit columns, up to 4000 with --hits; taufit's expected distribution
// reads hit columns below 1000.  A table of n <= 959 sites has rows 0 .. n,
// a longer one rows 0 .. min(n, C - 1).
const long kMaxTableSites = 20000;
const long kMaxModel5Lines = 999;

long default_hits(long n) { return std::min(std::max(n + 60, 300L), 1000L); }

}  // namespace

TableNeeds table_needs(const ModelSettings& m, std::size_t length, std::size_t lines,
                       std::uint64_t pairs) {
  TableNeeds t;
  const long L = static_cast<long>(length);
  const long n_lines = static_cast<long>(lines);
  const std::string needs = "the distribution needs " + std::to_string(lines) +
                            " count lines (0 to " + std::to_string(n_lines - 1) + " differences)";
  if (pairs > static_cast<std::uint64_t>(INT_MAX)) {
    t.why = "the sample's " + std::to_string(pairs) + " pairs are more than taufit takes (its counts " +
            "sum to at most " + std::to_string(INT_MAX) +
            ", the pairs of 65536 sequences): draw fewer with --subsample N";
    return t;
  }
  // Every model: no table past 20000 sites.
  const std::vector<long> sites = rate_models::class_sites(m.model, L, m.m1, m.m2, m.m3);
  const long largest_class = sites.empty() ? L : *std::max_element(sites.begin(), sites.end());
  if (largest_class > kMaxTableSites) {
    t.why = "a rate class of " + std::to_string(largest_class) +
            " sites: mutab makes tables of at most " + std::to_string(kMaxTableSites) + " sites";
    t.no_model = !rate_models::uses_class_tables(m.model) || L > kMaxTableSites;
    if (t.no_model)
      t.why += "; no model of taufit can hold " + std::to_string(L) +
               " sites: fit a shorter stretch of the alignment";
    return t;
  }
  if (n_lines > kMaxModel5Lines || n_lines > L + 1) {
    t.why = needs + ": no model of taufit can hold it (at most " +
            std::to_string(kMaxModel5Lines) +
            ", with model 5 and mutab --hits 1000): fit a shorter stretch of the alignment";
    t.no_model = true;
    return t;
  }
  // The class-table models read a fixed number of count lines at most.
  const int most_lines = rate_models::model(m.model).count_lines;
  if (most_lines > 0 && n_lines > most_lines) {
    t.why = needs + "; the " +
            (rate_models::has_two_ratios(m.model) ? "four-rate model takes"
                                                  : "two- and three-rate models take") +
            " at most " + std::to_string(most_lines) + ": model 5 takes up to " +
            std::to_string(kMaxModel5Lines);
    return t;
  }
  // taufit's fit sums no class past its model matrix: rows 0 ... sites + 2
  // of the class tables' matrix, rows 0 ... L of an n-rate table (up to 99
  // lines; past them the lines are checked below).  Each line read must be
  // summed, so at most last row - 1 lines.
  if (n_lines <= static_cast<long>(kMaxCountLines)) {
    long reach = L - 1;
    if (rate_models::uses_class_tables(m.model)) {
      long classes = 0;
      for (long v : sites) classes += v;
      reach = classes + 1;
    }
    if (n_lines > reach) {
      t.why = needs + "; taufit's " + (rate_models::uses_class_tables(m.model) ? "model matrix" : "table") +
              " for these sites takes at most " + std::to_string(reach) +
              ": fit a longer stretch of the alignment";
      return t;
    }
  }
  if (!rate_models::uses_class_tables(m.model) && n_lines > static_cast<long>(kMaxCountLines) &&
      n_lines > L) {
    // Past 99 lines taufit reads at most as many as its table has rows
    // after the first (L for L sites): a pair differing at every site is
    // beyond it.
    t.why = needs + "; with a table of " + std::to_string(L) + " sites the n-rate model takes at most " +
            std::to_string(L) + ": the two-rate model takes up to " +
            std::to_string(rate_models::model(2).count_lines);
    return t;
  }
  if (!rate_models::uses_class_tables(m.model)) {
    // taufit fits classes below min(C, 1000) and at most the table's last row.
    const long cols = default_hits(L);
    const long last_row = L <= 959 ? L : std::min(L, cols - 1);
    if (n_lines > std::min(cols, 1000L) - 1 || n_lines > last_row) t.hits = static_cast<int>(n_lines + 1);
    // Up to 99 lines taufit reads every table as always.
    if (n_lines <= static_cast<long>(kMaxCountLines) && L >= n_lines) t.hits = 0;
  }
  return t;
}

std::string mutab_extra_arguments(const TableNeeds& needs, std::size_t length, double mean) {
  std::string extra;
  if (needs.hits > 0) extra += " --hits " + std::to_string(needs.hits);
  if (length > 959 || needs.hits > 0) extra += " --sample-mean " + g6(mean);
  return extra;
}

std::string table_list(const ModelSettings& m, std::size_t length, const TableNeeds& needs, double mean) {
  const std::string extra = mutab_extra_arguments(needs, length, mean);
  std::string text = "table\tmutab_arguments\n";
  for (const std::string& name : tables_needed(m, length)) {
    if (!rate_models::uses_class_tables(m.model)) {
      text += name + "\t--gamma " + std::to_string(length) + " --alpha " + g6(m.alpha) + extra + "\n";
    } else {
      // "H<n>.txt": the class table of n sites.
      const std::string sites = name.substr(1, name.size() - 1 - std::string(".txt").size());
      text += name + "\t--homogeneous " + sites + extra + "\n";
    }
  }
  return text;
}

std::string taufit_input(const ModelSettings& m, std::size_t length, const StartValues& start,
                         const std::vector<std::uint64_t>& distribution) {
  std::string text = std::to_string(length) + "\n";
  // The class sizes the model's input gives, then its rate parameters.
  const rate_models::model_info& info = rate_models::model(m.model);
  const long sites[] = {m.m1, m.m2, m.m3};
  for (int i = 0; i < info.input_classes; ++i) text += std::to_string(sites[i]) + "\n";
  switch (info.rates) {
    case rate_models::rate_kind::one_ratio:
      text += g6(m.r) + "\n";
      break;
    case rate_models::rate_kind::two_ratios:
      text += g6(m.r1) + "\n" + g6(m.r2) + "\n";
      break;
    case rate_models::rate_kind::gamma_shape:
      text += g6(m.alpha) + "\n" + tables_needed(m, length).front() + "\n";
      break;
  }
  // One blank between the values: the n-rate reader takes exactly one.
  text += g6(start.tau) + " " + g6(start.theta0) + " " + g6(start.theta1) + "\n";
  for (std::uint64_t count : distribution) text += std::to_string(count) + "\n";
  return text;
}

}  // namespace mismatch
