// Starting values and the taufit input file.

#include <algorithm>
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
  const long m2 = m.model == 2 ? L - m.m1 : m.m2;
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

std::string taufit_input(const ModelSettings& m, std::size_t length, const StartValues& start,
                         const std::vector<std::uint64_t>& distribution) {
  std::string text = std::to_string(length) + "\n";
  switch (m.model) {
    case 2:
      text += std::to_string(m.m1) + "\n" + g6(m.r) + "\n";
      break;
    case 3:
      text += std::to_string(m.m1) + "\n" + std::to_string(m.m2) + "\n" + g6(m.r) + "\n";
      break;
    case 4:
      text += std::to_string(m.m1) + "\n" + std::to_string(m.m2) + "\n" + std::to_string(m.m3) +
              "\n" + g6(m.r1) + "\n" + g6(m.r2) + "\n";
      break;
    default:
      text += g6(m.alpha) + "\n" + tables_needed(m, length).front() + "\n";
      break;
  }
  // One blank between the values: the n-rate reader takes exactly one.
  text += g6(start.tau) + " " + g6(start.theta0) + " " + g6(start.theta1) + "\n";
  for (std::uint64_t count : distribution) text += std::to_string(count) + "\n";
  return text;
}

}  // namespace mismatch
