#include "numeric/deviates.h"

#include <cmath>

#include "numeric/log_gamma.h"

namespace {

const long kMbig = 1000000000L;
const long kMseed = 161803398L;
const long kMz = 0;
const double kFac = 1.0e-9;

ran3_stream g_default_stream;
thread_local ran3_stream* t_current = nullptr;

ran3_stream& current_stream() { return t_current ? *t_current : g_default_stream; }

// SplitMix64 (Steele, Lea and Flood 2014): a 64-bit state advanced by the
// golden-ratio increment, each output a bijective mix of the state.
std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// poidev's caller is taufit, whose log-gamma takes a float argument.
double gammln_f(float xx) { return gammln(xx); }

}  // namespace

ran3_stream& default_stream() { return g_default_stream; }

stream_scope::stream_scope(ran3_stream& s) : previous_(t_current) { t_current = &s; }

stream_scope::~stream_scope() { t_current = previous_; }

// Replicate streams.  ran3's own seeding takes one of 161803398 values, too
// few for streams that must not repeat among tens of thousands of
// replicates, so the 55 numbers of the subtractive table are filled
// directly: with w = seed * 2^32 + replicate (as 64-bit unsigned) and z_i
// the i-th output of SplitMix64 started at state w,
//   ma[i] = z_i mod 10^9 (i = 1 .. 55), inext = 0, inextp = 31,
// the indices ran3 starts from after seeding; then 165 (3 x 55) draws are
// discarded so that every table entry has been mixed with the others.
void seed_replicate_stream(ran3_stream& s, std::uint64_t seed, std::uint64_t replicate) {
  s = ran3_stream();
  std::uint64_t state = (seed << 32) + replicate;
  for (int i = 1; i <= 55; ++i)
    s.ma[i] = static_cast<long>(splitmix64(state) % static_cast<std::uint64_t>(kMbig));
  s.inext = 0;
  s.inextp = 31;
  s.seeded = true;
  stream_scope scope(s);
  long keep = 1;
  for (int i = 0; i < 3 * 55; ++i) ran3(&keep);
}

double ran3(long* idum) {
  ran3_stream& st = current_stream();
  long* g_ma = st.ma;
  int& g_inext = st.inext;
  int& g_inextp = st.inextp;
  if (*idum < 0 || !st.seeded) {
    st.seeded = true;
    long mj = (kMseed - (*idum < 0 ? -*idum : *idum)) % kMbig;
    g_ma[55] = mj;
    long mk = 1;
    for (int i = 1; i <= 54; ++i) {
      int ii = (21 * i) % 55;
      g_ma[ii] = mk;
      mk = mj - mk;
      if (mk < kMz) mk += kMbig;
      mj = g_ma[ii];
    }
    for (int k = 1; k <= 4; ++k)
      for (int i = 1; i <= 55; ++i) {
        g_ma[i] -= g_ma[1 + (i + 30) % 55];
        if (g_ma[i] < kMz) g_ma[i] += kMbig;
      }
    g_inext = 0;
    g_inextp = 31;
    *idum = 1;
  }
  if (++g_inext == 56) g_inext = 1;
  if (++g_inextp == 56) g_inextp = 1;
  long mj = g_ma[g_inext] - g_ma[g_inextp];
  if (mj < kMz) mj += kMbig;
  g_ma[g_inext] = mj;
  return mj * kFac;
}

double igamma_dev(int ia) {
  long seed = 1;
  if (ia < 1) return 0.0;
  if (ia < 6) {
    double x = 1.0;
    for (int j = 1; j <= ia; ++j) x *= ran3(&seed);
    return -std::log(x);
  }
  double x, e;
  do {
    double v1, v2, y, am, s;
    do {
      do {
        v1 = 2.0 * ran3(&seed) - 1.0;
        v2 = 2.0 * ran3(&seed) - 1.0;
      } while (v1 * v1 + v2 * v2 > 1.0);
      y = v2 / v1;
      am = ia - 1;
      s = std::sqrt(2.0 * am + 1.0);
      x = s * y + am;
    } while (x <= 0.0);
    e = (1.0 + y * y) * std::exp(am * std::log(x / am) - s * y);
  } while (ran3(&seed) > e);
  return x;
}

double gamma_dev(double a) {
  if (a <= 0.0) return 0.0;
  int ia = static_cast<int>(std::floor(a));
  double f = a - ia;
  double g = ia > 0 ? igamma_dev(ia) : 0.0;
  if (f == 0.0) return g;
  long seed = 1;
  const double e = 2.718281828459045;
  double b = (e + f) / e;
  double x;
  for (;;) {
    double p = b * ran3(&seed);
    if (p <= 1.0) {
      x = std::pow(p, 1.0 / f);
      if (ran3(&seed) <= std::exp(-x)) break;
    } else {
      x = -std::log((b - p) / f);
      if (ran3(&seed) <= std::pow(x, f - 1.0)) break;
    }
  }
  return g + x;
}

float poidev(float xm, long* idum) {
  const double kPi = 3.141592654;
  ran3_stream& st = current_stream();
  float& g_oldm = st.poidev_oldm;
  float& g_g = st.poidev_g;
  float& g_sq = st.poidev_sq;
  float& g_alxm = st.poidev_alxm;
  float em, t, y;
  if (xm < 12.0f) {
    if (xm != g_oldm) {
      g_oldm = xm;
      g_g = std::exp(-static_cast<double>(xm));
    }
    em = -1.0f;
    t = 1.0f;
    do {
      em += 1.0f;
      t *= ran3(idum);
    } while (t > g_g);
  } else {
    if (xm != g_oldm) {
      g_oldm = xm;
      g_sq = std::sqrt(2.0 * xm);
      g_alxm = std::log(static_cast<double>(xm));
      g_g = xm * g_alxm - gammln_f(xm + 1.0);
    }
    do {
      do {
        y = std::tan(kPi * ran3(idum));
        em = g_sq * y + xm;
      } while (em < 0.0f);
      em = std::floor(em);
      t = 0.9 * (1.0 + y * y) * std::exp(em * g_alxm - gammln_f(em + 1.0) - g_g);
    } while (ran3(idum) > t);
  }
  return em;
}
