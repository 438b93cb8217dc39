// Diversity, its standard deviations, and the five neutrality tests.

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>
#include <thread>

#include "neutrality/neutrality.h"

namespace neutrality {

TestConstants constants_for(std::size_t size);

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ln(e^a + e^b) without overflow; -inf stands for a zero term.
double log_add(double a, double b) {
  if (a == -kInf) return b;
  if (b == -kInf) return a;
  const double hi = std::max(a, b), lo = std::min(a, b);
  return hi + std::log1p(std::exp(lo - hi));
}

double root_or_nan(double variance) { return variance >= 0 ? std::sqrt(variance) : kNaN; }

}  // namespace

double harmonic1(std::size_t n) {
  double a = 0;
  for (std::size_t i = 1; i < n; ++i) a += 1.0 / static_cast<double>(i);
  return a;
}

double harmonic2(std::size_t n) {
  double a = 0;
  for (std::size_t i = 1; i < n; ++i) a += 1.0 / (static_cast<double>(i) * static_cast<double>(i));
  return a;
}

Estimate haplotype_diversity(const std::vector<std::size_t>& counts) {
  std::size_t total = 0;
  for (std::size_t c : counts) total += c;
  if (total < 2) return {kNaN, kNaN};
  const double n = static_cast<double>(total);
  double p2 = 0, p3 = 0;
  for (std::size_t c : counts) {
    const double p = static_cast<double>(c) / n;
    p2 += p * p;
    p3 += p * p * p;
  }
  Estimate e;
  e.value = n / (n - 1) * (1 - p2);
  const double v = 2 / (n * (n - 1)) * (2 * (n - 2) * (p3 - p2 * p2) + p2 - p2 * p2);
  e.sd = std::sqrt(std::max(0.0, v));
  return e;
}

Estimate mean_differences(double k, std::size_t n) {
  if (n < 2) return {kNaN, kNaN};
  const double m = static_cast<double>(n);
  const double v = (m + 1) / (3 * (m - 1)) * k + 2 * (m * m + m + 3) / (9 * m * (m - 1)) * k * k;
  return {k, root_or_nan(v)};
}

Estimate nucleotide_diversity(double pi, std::size_t n, std::size_t sites) {
  if (n < 2 || sites == 0) return {kNaN, kNaN};
  const double m = static_cast<double>(n), l = static_cast<double>(sites);
  const double v =
      (m + 1) / (3 * (m - 1) * l) * pi + 2 * (m * m + m + 3) / (9 * m * (m - 1)) * pi * pi;
  return {pi, root_or_nan(v)};
}

Estimate theta_s(std::size_t segregating, std::size_t n) {
  if (n < 2) return {kNaN, kNaN};
  const double a1 = harmonic1(n), a2 = harmonic2(n);
  const double t = static_cast<double>(segregating) / a1;
  return {t, root_or_nan(t / a1 + a2 * t * t / (a1 * a1))};
}

EwensTable::EwensTable(std::size_t n, unsigned threads) : n_(n), log_stirling_(n + 1, -kInf) {
  // The constants and the Stirling numbers are independent (each O(n^2)):
  // on two threads, the constants on the second, each computed as on one.
  std::thread helper;
  if (threads >= 2 && n >= 256) {
    try {
      helper = std::thread([this, n] { constants_ = constants_for(n); });
    } catch (const std::system_error&) {
    }
  }
  if (!helper.joinable()) constants_ = constants_for(n);
  struct Join {
    std::thread& t;
    ~Join() {
      if (t.joinable()) t.join();
    }
  } join{helper};
  // |s(m, j)| = (m-1) |s(m-1, j)| + |s(m-1, j-1)|, from |s(1, 1)| = 1; in
  // logarithms, since |s(2000, j)| is far beyond any floating-point range.
  if (n == 0) {
    log_stirling_[0] = 0;
    return;
  }
  log_stirling_[1] = 0;
  for (std::size_t m = 2; m <= n; ++m) {
    const double log_m1 = std::log(static_cast<double>(m - 1));
    for (std::size_t j = m; j >= 1; --j) {
      const double stay = log_stirling_[j] == -kInf ? -kInf : log_m1 + log_stirling_[j];
      log_stirling_[j] = log_add(stay, log_stirling_[j - 1]);
    }
  }
}

void EwensTable::log_tails(double theta, std::size_t k, double& log_upper, double& log_lower) const {
  // Ewens (1972): P(K = j) = |s(n, j)| theta^j / (theta (theta+1) ... (theta+n-1)).
  if (k <= 1) {
    log_upper = 0;
    log_lower = -kInf;
    return;
  }
  if (k > n_) {
    log_upper = -kInf;
    log_lower = 0;
    return;
  }
  if (!(theta > 0)) {  // a single allele for sure
    log_upper = -kInf;
    log_lower = 0;
    return;
  }
  const double log_theta = std::log(theta);
  const std::vector<double>& ls = log_stirling_;
  auto term = [&](std::size_t j) { return ls[j] + static_cast<double>(j) * log_theta; };
  // ln |s(n, j)| is concave in j (the Stirling numbers of the first kind are
  // log-concave: Lieb 1968), so the terms t_j = ln |s(n, j)| + j ln theta rise
  // to one mode and fall: the mode by bisection on t_{j+1} - t_j.
  std::size_t lo = 1, hi = n_;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (term(mid + 1) - term(mid) > 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  const std::size_t mode = lo;
  // ln of the sum of t_j over [a, b], from its largest term outward.  Past the
  // largest term the ratios of successive terms only fall (log-concavity), so
  // once a term e has ratio r < 1 to its neighbour the rest is below
  // e r / (1 - r); the walk stops when that is below 2^-60 of the sum.
  auto log_sum = [&](std::size_t a, std::size_t b) {
    const std::size_t peak = std::min(std::max(mode, a), b);
    const double top = term(peak);
    double sum = 1;
    const double tiny = 0x1p-60;
    double previous = 1;
    for (std::size_t j = peak + 1; j <= b; ++j) {
      const double e = std::exp(term(j) - top);
      sum += e;
      const double r = e / previous;
      previous = e;
      if (r < 1 && e * r <= (1 - r) * sum * tiny) break;
    }
    previous = 1;
    for (std::size_t j = peak; j > a; --j) {
      const double e = std::exp(term(j - 1) - top);
      sum += e;
      const double r = e / previous;
      previous = e;
      if (r < 1 && e * r <= (1 - r) * sum * tiny) break;
    }
    return top + std::log(sum);
  };
  const double upper = log_sum(k, n_);
  const double lower = log_sum(1, k - 1);
  const double total = log_add(upper, lower);
  log_upper = upper - total;
  log_lower = lower - total;
}

double fu_fs(const EwensTable& table, double theta, std::size_t haplotypes) {
  double up = 0, low = 0;
  table.log_tails(theta, haplotypes, up, low);
  if (low == -kInf) return kInf;
  if (up == -kInf) return -kInf;
  return up - low;
}

TestConstants constants_for(std::size_t size) {
  TestConstants c{};
  if (size < 4) return c;
  const double n = static_cast<double>(size);
  c.n = n;
  c.a1 = harmonic1(size);
  c.a2 = harmonic2(size);
  c.a1_next = c.a1 + 1 / n;
  const double a1 = c.a1, a2 = c.a2;

  // Tajima (1989), eq. 38 and 39.
  const double b1 = (n + 1) / (3 * (n - 1));
  const double b2 = 2 * (n * n + n + 3) / (9 * n * (n - 1));
  const double c1 = b1 - 1 / a1;
  const double c2 = b2 - (n + 2) / (a1 * n) + a2 / (a1 * a1);
  c.e1 = c1 / a1;
  c.e2 = c2 / (a1 * a1 + a2);

  // Fu and Li (1993) D* and F*, with the variance coefficients of Simonsen,
  // Churchill and Aquadro (1995, p. 427), which correct those of the original.
  const double cn = 2 * (n * a1 - 2 * (n - 1)) / ((n - 1) * (n - 2));
  const double dn = cn + (n - 2) / ((n - 1) * (n - 1)) +
                    2 / (n - 1) * (1.5 - (2 * c.a1_next - 3) / (n - 2) - 1 / n);
  const double r = n / (n - 1);
  c.vd = (r * r * a2 + a1 * a1 * dn - 2 * n * a1 * (a1 + 1) / ((n - 1) * (n - 1))) / (a1 * a1 + a2);
  c.ud = r * (a1 - r) - c.vd;

  // F*: the same construction, Var(numerator) = alpha theta + beta theta^2
  // with u = alpha/a1 - v and v = beta/(a1^2 + a2), as D*'s coefficients
  // above satisfy.  alpha and beta are summed exactly over the frequency
  // spectrum xi_i (sites with i carriers): E[xi_i] = theta/i and the theta^2
  // part of Cov(xi_i, xi_j) is sigma_ij of Fu (1995, eq. 2-4).  The numerator
  // pi - (n-1)/n eta_s weighs xi_i by w_i = 2i(n-i)/(n(n-1)), less (n-1)/n at
  // i = 1 and i = n-1.  (The closed form in print gave a variance 15-20% too
  // small at n = 10, against both this sum and simulations.)
  std::vector<double> h(size + 2, 0.0);  // h[m] = a_m = sum_{k<m} 1/k
  for (std::size_t m = 2; m <= size + 1; ++m) h[m] = h[m - 1] + 1 / static_cast<double>(m - 1);
  auto beta_n = [&](std::size_t i) {
    const double di = static_cast<double>(i);
    return 2 * n / ((n - di + 1) * (n - di)) * (h[size + 1] - h[i]) - 2 / (n - di);
  };
  // beta_n at 1 ... size - 1 (all that sigma asks for), each once: the
  // double sum below takes n^2 values of sigma.
  std::vector<double> beta_at(size + 1, 0.0);
  for (std::size_t i = 1; i < size; ++i) beta_at[i] = beta_n(i);
  auto sigma = [&](std::size_t i, std::size_t j) {
    if (i < j) std::swap(i, j);
    const double di = static_cast<double>(i), dj = static_cast<double>(j);
    if (i == j) {
      if (2 * i < size) return beta_at[i + 1];
      if (2 * i == size) return 2 * (h[size] - h[i]) / (n - di) - 1 / (di * di);
      return beta_at[i] - 1 / (di * di);
    }
    if (i + j < size) return (beta_at[i + 1] - beta_at[i]) / 2;
    if (i + j == size)
      return (h[size] - h[i]) / (n - di) + (h[size] - h[j]) / (n - dj) -
             (beta_at[i] + beta_at[j + 1]) / 2 - 1 / (di * dj);
    return (beta_at[j] - beta_at[j + 1]) / 2 - 1 / (di * dj);
  };
  std::vector<double> w(size, 0.0);
  for (std::size_t i = 1; i < size; ++i) {
    const double di = static_cast<double>(i);
    w[i] = 2 * di * (n - di) / (n * (n - 1));
    if (i == 1 || i + 1 == size) w[i] -= (n - 1) / n;
  }
  double alpha = 0, beta = 0;
  for (std::size_t i = 1; i < size; ++i) {
    alpha += w[i] * w[i] / static_cast<double>(i);
    double row = 0;
    for (std::size_t j = 1; j < size; ++j) row += w[j] * sigma(i, j);
    beta += w[i] * row;
  }
  c.vf = beta / (a1 * a1 + a2);
  c.uf = alpha / a1 - c.vf;
  return c;
}

namespace {

double ratio(double num, double variance) {
  if (!(variance > 0)) return kNaN;
  return num / std::sqrt(variance);
}

}  // namespace

namespace {

Tests compute_tests_with(const Sites& sites, const EwensTable& table, bool with_fs) {
  Tests t;
  const std::size_t size = sites.n;
  t.segregating = sites.carriers.size();
  t.tajima_d = t.fu_fs = t.fu_li_d_star = t.fu_li_f_star = t.r2 = kNaN;
  if (size < 2) return t;
  const double n = static_cast<double>(size);
  const double pairs = n * (n - 1) / 2;
  double k = 0;
  for (std::uint32_t m : sites.carriers) {
    k += static_cast<double>(m) * static_cast<double>(size - m);
    if (m == 1 || m + 1 == size) ++t.singletons;
  }
  t.k = k / pairs;
  if (with_fs) t.fu_fs = fu_fs(table, t.k, sites.haplotypes);
  if (size < 4 || t.segregating == 0) return t;

  const TestConstants& c = table.constants();
  const double s = static_cast<double>(t.segregating);
  const double eta_s = static_cast<double>(t.singletons);
  t.tajima_d = ratio(t.k - s / c.a1, c.e1 * s + c.e2 * s * (s - 1));
  t.fu_li_d_star = ratio(n / (n - 1) * s - c.a1 * eta_s, c.ud * s + c.vd * s * s);
  t.fu_li_f_star = ratio(t.k - (n - 1) / n * eta_s, c.uf * s + c.vf * s * s);

  // Ramos-Onsins and Rozas (2002): R2 = sqrt(sum_i (U_i - k/2)^2 / n) / S,
  // U_i the singletons of sequence i.
  double squares = 0;
  for (std::uint32_t u : sites.singletons_of) {
    const double d = static_cast<double>(u) - t.k / 2;
    squares += d * d;
  }
  t.r2 = std::sqrt(squares / n) / s;
  return t;
}

}  // namespace

Tests compute_tests(const Sites& sites, const EwensTable& table) {
  return compute_tests_with(sites, table, true);
}

Tests compute_tests_without_fs(const Sites& sites, const EwensTable& table) {
  return compute_tests_with(sites, table, false);
}

}  // namespace neutrality
