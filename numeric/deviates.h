#ifndef NUMERIC_DEVIATES_H
#define NUMERIC_DEVIATES_H

#include <cstdint>

// State of one stream of the uniform generator, with the values poidev keeps
// between calls (they belong to the stream whose deviates they make).
struct ran3_stream {
  long ma[56] = {};
  int inext = 0;
  int inextp = 0;
  bool seeded = false;
  float poidev_oldm = -1.0f;
  float poidev_g = 0.0f;
  float poidev_sq = 0.0f;
  float poidev_alxm = 0.0f;
};

// The program's own stream: every draw goes here unless the calling thread
// has chosen another with a stream_scope.
ran3_stream& default_stream();

// While it lives, the deviates below drawn by this thread come from `s`.
class stream_scope {
 public:
  explicit stream_scope(ran3_stream& s);
  ~stream_scope();
  stream_scope(const stream_scope&) = delete;
  stream_scope& operator=(const stream_scope&) = delete;

 private:
  ran3_stream* previous_;
};

// Sets s to the stream of replicate number `replicate` (0, 1, ...) of a run
// whose seed value is `seed` (formula in deviates.cpp): the same pair gives
// the same stream, whatever thread draws from it.
void seed_replicate_stream(ran3_stream& s, std::uint64_t seed, std::uint64_t replicate);

// Uniform generator: Knuth's subtractive method (Numerical Recipes ran3),
// drawing from the calling thread's stream.  A negative *idum, or the first
// call on a stream, (re)seeds the stream from *idum and sets *idum to 1.
// Valid for |seed| <= 161803398.
double ran3(long* idum);

// Gamma deviate with integer shape ia, scale 1 (Numerical Recipes gamdev).
// 0.0 for ia < 1.  Continues the ran3 stream, never reseeds it.
double igamma_dev(int ia);

// Gamma deviate with real shape a, scale 1: integer part by igamma_dev,
// fractional part by Ahrens and Dieter's GS algorithm.  0.0 for a <= 0.
double gamma_dev(double a);

// Poisson deviate with mean xm (Numerical Recipes poidev), single-precision
// temporaries.  Product method below 12, rejection method from 12 on.
float poidev(float xm, long* idum);

#endif
