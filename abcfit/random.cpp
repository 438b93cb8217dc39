// Deviates: normal, gamma, Poisson.

#include "abcfit/random.h"

namespace abcfit {

double normal(neutrality::Rng& rng) {
  for (;;) {
    const double u = 2 * rng.uniform() - 1, v = 2 * rng.uniform() - 1;
    const double s = u * u + v * v;
    if (s > 0 && s < 1) return u * std::sqrt(-2 * std::log(s) / s);
  }
}

// Marsaglia and Tsang (2000), ACM TOMS 26:363: with d = a - 1/3 and
// c = 1/sqrt(9d), x normal and v = (1 + cx)^3, accept d v when
// ln U < x^2/2 + d - d v + d ln v.
double gamma_deviate(neutrality::Rng& rng, double a) {
  if (a < 1) {
    const double g = gamma_deviate(rng, a + 1);
    return g * std::pow(rng.uniform(), 1 / a);
  }
  const double d = a - 1.0 / 3, c = 1 / std::sqrt(9 * d);
  for (;;) {
    const double x = normal(rng);
    double v = 1 + c * x;
    if (v <= 0) continue;
    v = v * v * v;
    const double u = rng.uniform();
    if (u < 1 - 0.0331 * x * x * x * x) return d * v;
    if (std::log(u) < 0.5 * x * x + d * (1 - v + std::log(v))) return d * v;
  }
}

// Hoermann (1993), "The transformed rejection method for generating Poisson
// random variables", Insurance: Mathematics and Economics 12:39-45 (PTRS).
std::uint64_t poisson(neutrality::Rng& rng, double mean) {
  if (!(mean > 0)) return 0;
  if (mean < 12) {
    const double limit = std::exp(-mean);
    std::uint64_t k = 0;
    double p = rng.uniform();
    while (p > limit) {
      ++k;
      p *= rng.uniform();
    }
    return k;
  }
  const double slam = std::sqrt(mean), loglam = std::log(mean);
  const double b = 0.931 + 2.53 * slam, a = -0.059 + 0.02483 * b;
  const double invalpha = 1.1239 + 1.1328 / (b - 3.4), vr = 0.9277 - 3.6224 / (b - 2);
  for (;;) {
    const double U = rng.uniform() - 0.5, V = rng.uniform();
    const double us = 0.5 - std::fabs(U);
    const double k = std::floor((2 * a / us + b) * U + mean + 0.43);
    if (us >= 0.07 && V <= vr) return static_cast<std::uint64_t>(k);
    if (k < 0 || (us < 0.013 && V > us)) continue;
    int sign = 0;  // lgamma_r: std::lgamma writes the global signgam (a race between threads)
    if (std::log(V) + std::log(invalpha) - std::log(a / (us * us) + b) <=
        -mean + k * loglam - ::lgamma_r(k + 1, &sign))
      return static_cast<std::uint64_t>(k);
  }
}

}  // namespace abcfit
