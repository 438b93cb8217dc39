#include "mutab/format_g.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const int kMinPow = -350;
const int kMaxPow = 350;

// Powers of ten in long double, each correctly rounded (by the C library's
// conversion), so a scaled value is off by a few units of 2^-64 at most.
struct PowersOfTen {
  long double v[kMaxPow - kMinPow + 1];
  PowersOfTen() {
    for (int k = kMinPow; k <= kMaxPow; ++k) {
      const std::string s = "1e" + std::to_string(k);
      v[k - kMinPow] = std::strtold(s.c_str(), nullptr);
    }
  }
  long double operator()(int k) const { return v[k - kMinPow]; }
};

const PowersOfTen& powers() {
  static const PowersOfTen p;
  return p;
}

int library_g(double v, char* buf) {
  return std::snprintf(buf, kFormatGMax + 1, "%g", v);
}

}  // namespace

int format_g(double v, char* buf) {
  if (!std::isfinite(v)) return library_g(v, buf);
  char* out = buf;
  if (std::signbit(v)) *out++ = '-';
  if (v == 0.0) {
    *out++ = '0';
    *out = '\0';
    return static_cast<int>(out - buf);
  }
  const double a = std::fabs(v);
  const PowersOfTen& p10 = powers();

  // Decimal exponent e such that a * 10^(5 - e) lies in [1e5, 1e6).
  int e = static_cast<int>(std::floor(std::log10(a)));
  long double scaled = static_cast<long double>(a) * p10(5 - e);
  for (int guard = 0; guard < 4; ++guard) {
    if (scaled >= 1e6L) {
      ++e;
    } else if (scaled < 1e5L) {
      --e;
    } else {
      break;
    }
    scaled = static_cast<long double>(a) * p10(5 - e);
  }
  if (!(scaled >= 1e5L && scaled < 1e6L)) return library_g(v, buf);

  // Round to 6 digits.  The scaled value is accurate to about 1e-12; when it
  // is that close to a halfway point only exact arithmetic can decide.
  const long double whole = std::floor(scaled);
  const long double frac = scaled - whole;
  if (std::fabs(frac - 0.5L) < 1e-6L) return library_g(v, buf);
  long digits_value = static_cast<long>(whole) + (frac > 0.5L ? 1 : 0);
  if (digits_value == 1000000) {
    digits_value = 100000;
    ++e;
  }
  char d[6];
  for (int i = 5; i >= 0; --i) {
    d[i] = static_cast<char>('0' + digits_value % 10);
    digits_value /= 10;
  }
  int nd = 6;  // significant digits after dropping trailing zeros
  while (nd > 1 && d[nd - 1] == '0') --nd;

  if (e < -4 || e >= 6) {
    *out++ = d[0];
    if (nd > 1) {
      *out++ = '.';
      for (int i = 1; i < nd; ++i) *out++ = d[i];
    }
    *out++ = 'e';
    int x = e;
    if (x < 0) {
      *out++ = '-';
      x = -x;
    } else {
      *out++ = '+';
    }
    if (x >= 100) *out++ = static_cast<char>('0' + x / 100);
    *out++ = static_cast<char>('0' + (x / 10) % 10);
    *out++ = static_cast<char>('0' + x % 10);
  } else if (e >= 0) {
    // e + 1 digits before the point.
    for (int i = 0; i <= e; ++i) *out++ = d[i];
    if (nd > e + 1) {
      *out++ = '.';
      for (int i = e + 1; i < nd; ++i) *out++ = d[i];
    }
  } else {
    *out++ = '0';
    *out++ = '.';
    for (int i = 0; i < -e - 1; ++i) *out++ = '0';
    for (int i = 0; i < nd; ++i) *out++ = d[i];
  }
  *out = '\0';
  return static_cast<int>(out - buf);
}
