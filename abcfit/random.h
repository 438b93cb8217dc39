#ifndef ABCFIT_RANDOM_H
#define ABCFIT_RANDOM_H

// Deviates drawn from the neutrality library's xoshiro256** stream.

#include <cmath>
#include <cstdint>

#include "neutrality/neutrality.h"

namespace abcfit {

// Uniform index in 0 ... count-1 (count well below 2^32: the bias of the
// multiply-shift is below 2^-32).
inline std::size_t below(neutrality::Rng& rng, std::size_t count) {
  return static_cast<std::size_t>((rng.next() >> 32) * static_cast<std::uint64_t>(count) >> 32);
}

inline double exponential(neutrality::Rng& rng) { return -std::log(rng.uniform()); }

// Standard normal (Marsaglia's polar method; the second value is dropped
// so that each call takes its own draws).
double normal(neutrality::Rng& rng);

// Gamma with shape a and scale 1: Marsaglia and Tsang (2000) for a >= 1;
// for a < 1, Gamma(a) = Gamma(a + 1) U^(1/a).
double gamma_deviate(neutrality::Rng& rng, double a);

// Poisson(mean): inversion by products of uniforms below 12, the
// transformed rejection PTRS of Hoermann (1993) above.
std::uint64_t poisson(neutrality::Rng& rng, double mean);

// Log-uniform on [low, high].
inline double log_uniform(neutrality::Rng& rng, double low, double high) {
  return std::exp(std::log(low) + rng.uniform() * (std::log(high) - std::log(low)));
}

}  // namespace abcfit

#endif
