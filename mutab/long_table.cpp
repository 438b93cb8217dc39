#include "mutab/long_table.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "mutab/format_g.h"
#include "mutab/worker_pool.h"

namespace {

// Binomial weights below this are left out (see LongTable).
const double kSmallWeight = 1e-30;
// Entries below this are set to 0 (see LongTable).
const double kTinyEntry = 1e-45;
// Columns per piece of work shared among the threads.
const int kColumnsPerPiece = 8;

// out[k] += a src[k - 1] + b src[k] for k = from .. to: nearly all the time
// of a table.  Made for AVX2 too where the processor has it; without fused
// multiply-adds (the build forbids contraction) every lane does the same two
// products and two sums as the plain loop, so the results are the same bits.
__attribute__((target_clones("avx2", "default"))) void add_scaled(double* out,
                                                                  const double* src, double a,
                                                                  double b, int from, int to) {
  for (int k = from; k <= to; ++k) out[k] += a * src[k - 1] + b * src[k];
}

}  // namespace

int default_hit_columns(int n) { return std::min(std::max(n + 60, 300), 1000); }

std::vector<double> difference_probabilities(float tr_bias, float tv_prob, int count) {
  std::vector<double> alph(static_cast<size_t>(std::max(count, 1)), 0.0);
  const double tb = tr_bias;
  const double r = static_cast<double>(tr_bias) - 2.0 * tv_prob;  // 2 tb - 1
  double pow_r = 1.0;
  double pow_tb = 1.0;
  for (int m = 1; m < count; ++m) {
    pow_r *= r;
    pow_tb *= -tb;
    alph[m] = 0.75 - 0.25 * pow_r - 0.5 * pow_tb;
  }
  return alph;
}

LongTable::LongTable(std::vector<double> rates, std::vector<double> alph, int cols, int threads)
    : rates_(std::move(rates)), alph_(std::move(alph)), cols_(cols), stride_(cols + 2),
      threads_(std::max(threads, 1)) {
  alph_.resize(static_cast<size_t>(cols_) + 1, 0.0);
  lf_.resize(static_cast<size_t>(cols_) + 1);
  for (int i = 0; i <= cols_; ++i) lf_[i] = std::lgamma(i + 1.0);
  const size_t size = static_cast<size_t>(cols_) * stride_;
  for (Matrix* m : {&cur_, &old_}) {
    m->v.assign(size, 0.0);
    m->lo.assign(static_cast<size_t>(cols_), 0);
    m->hi.assign(static_cast<size_t>(cols_), -1);
  }
  cur_.v[1] = 1.0;  // no site: no difference, H_0[0][0] = 1
  cur_.hi[0] = 0;
  if (threads_ > 1) pool_ = std::make_unique<WorkerPool>(threads_);
}

LongTable::~LongTable() = default;

void LongTable::grow_to(int n) {
  while (n_ < n && n_ < static_cast<int>(rates_.size())) step();
}

double LongTable::at(int k, int j) const {
  if (j < 0 || j >= cols_ || k < 0 || k > j || k > n_) return 0.0;
  return cur_.v[static_cast<size_t>(j) * stride_ + k + 1];
}

double LongTable::mean_differences(int j) const {
  double sum = 0.0;
  for (int k = 1; k <= std::min(j, n_); ++k) sum += k * at(k, j);
  return sum;
}

// One site more.  The first site takes every hit (p = 1), as in the short
// tables; a later one its share of the rates so far (0 while they are all
// 0).
void LongTable::step() {
  const double r = rates_[n_];
  prefix_sum_ += r;
  double p = 1.0;
  if (n_ > 0) p = prefix_sum_ == 0.0 ? 0.0 : r / prefix_sum_;
  std::swap(cur_, old_);
  ++n_;
  const int pieces = (cols_ + kColumnsPerPiece - 1) / kColumnsPerPiece;
  auto piece = [this, p](int i) {
    const int top = cols_ - 1 - i * kColumnsPerPiece;  // costly high columns first
    for (int j = top; j > top - kColumnsPerPiece && j >= 0; --j) column(j, p);
  };
  if (pool_)
    pool_->run(pieces, piece);
  else
    for (int i = 0; i < pieces; ++i) piece(i);
}

// Column j of H_n from H_{n-1} (in old_).  The weights w(m) = C(j, m)
// p^m (1 - p)^(j - m) are taken from the mode, exp of its logarithm, and
// outwards by the ratios w(m + 1) / w(m) = (j - m) p / ((m + 1) (1 - p)),
// until they fall below kSmallWeight (they fall all the way from the mode).
void LongTable::column(int j, double p) {
  thread_local std::vector<double> wa, wb;  // w(m) alph[m], w(m) (1 - alph[m])
  wa.resize(static_cast<size_t>(j) + 1);
  wb.resize(static_cast<size_t>(j) + 1);
  int lo, hi;
  if (p <= 0.0) {
    lo = hi = 0;
    wa[0] = alph_[0];
    wb[0] = 1 - alph_[0];
  } else if (p >= 1.0) {
    lo = hi = j;
    wa[j] = alph_[j];
    wb[j] = 1 - alph_[j];
  } else {
    const int mode = std::min(j, static_cast<int>(std::floor((j + 1) * p)));
    const double w_mode = std::exp(lf_[j] - lf_[mode] - lf_[j - mode] + mode * std::log(p) +
                                   (j - mode) * std::log1p(-p));
    const double odds = p / (1 - p);
    double w = w_mode;
    lo = mode;
    wa[mode] = w * alph_[mode];
    wb[mode] = w * (1 - alph_[mode]);
    while (lo > 0) {
      w *= (static_cast<double>(lo) / (j - lo + 1)) / odds;
      if (w < kSmallWeight) break;
      --lo;
      wa[lo] = w * alph_[lo];
      wb[lo] = w * (1 - alph_[lo]);
    }
    w = w_mode;
    hi = mode;
    while (hi < j) {
      w *= (static_cast<double>(j - hi) / (hi + 1)) * odds;
      if (w < kSmallWeight) break;
      ++hi;
      wa[hi] = w * alph_[hi];
      wb[hi] = w * (1 - alph_[hi]);
    }
  }
  const int top = std::min(j, n_);
  double* out = &cur_.v[static_cast<size_t>(j) * stride_ + 1];
  if (cur_.hi[j] >= cur_.lo[j]) std::fill(out + cur_.lo[j], out + cur_.hi[j] + 1, 0.0);
  int first = top + 1, last = -1;
  for (int m = lo; m <= hi; ++m) {
    // The rows of the old column outside a .. b, and row -1, are 0.
    const int c = j - m;
    const int a_row = old_.lo[c], b_row = std::min(old_.hi[c] + 1, top);
    if (b_row < a_row) continue;
    first = std::min(first, a_row);
    last = std::max(last, b_row);
    add_scaled(out, &old_.v[static_cast<size_t>(c) * stride_ + 1], wa[m], wb[m], a_row, b_row);
  }
  while (first <= last && !(out[first] >= kTinyEntry)) out[first++] = 0.0;
  while (last >= first && !(out[last] >= kTinyEntry)) out[last--] = 0.0;
  cur_.lo[j] = first;
  cur_.hi[j] = last;
}

bool write_long_table(const LongTable& lt, std::FILE* f, std::string* error,
                      TableDigest* digest) {
  const int n = lt.sites(), cols = lt.cols();
  const int last = long_table_last_row(n, cols);
  std::string buf;
  buf.reserve((1 << 20) + 64);
  unsigned long long hash = 0xcbf29ce484222325ULL, bytes = 0;
  bool ok = true;
  int err = 0;
  auto flush = [&]() {
    if (digest)
      for (unsigned char c : buf) hash = (hash ^ c) * 0x100000001b3ULL;  // FNV-1a
    bytes += buf.size();
    if (ok && !buf.empty() && std::fwrite(buf.data(), 1, buf.size(), f) != buf.size()) {
      ok = false;
      err = errno;
    }
    buf.clear();
  };
  buf += std::to_string(n) + "\n" + std::to_string(cols) + "\n";
  char num[kFormatGMax + 2];
  for (int k = 0; k <= last; ++k) {
    for (int j = 0; j < cols; ++j) {
      int len = format_g(lt.at(k, j), num);
      num[len++] = '\n';
      buf.append(num, static_cast<size_t>(len));
    }
    buf += "* nb diffs:" + std::to_string(k) + "\n";
    if (buf.size() >= (1u << 20)) flush();
  }
  flush();
  if (digest) *digest = {bytes, hash};
  if (!ok && error) *error = err != 0 ? std::strerror(err) : "write failed";
  return ok;
}

HitTail hit_tail(const std::vector<double>& mean_diff, double mean, double limit) {
  HitTail t;
  const int C = static_cast<int>(mean_diff.size());
  if (C < 1 || !(mean > 0)) return t;
  const double d_last = mean_diff[C - 1];
  // Expected differences under geometric hit counts of mean mu.
  auto expected = [&](double mu) {
    const double q = mu / (1 + mu);
    double pj = 1 / (1 + mu), sum = 0.0;
    for (int j = 0; j < C; ++j, pj *= q) sum += pj * mean_diff[j];
    return sum + std::pow(q, C) * d_last;
  };
  if (!(mean < d_last)) {
    t.mean_hits = d_last > 0 ? mean * (C - 1) / d_last : 1e300;
    t.share_beyond = 1.0;
  } else {
    double lo = 0.0, hi = 1.0;
    while (expected(hi) < mean && hi < 1e12) hi *= 2;
    for (int i = 0; i < 200 && hi - lo > 1e-12 * hi; ++i) {
      const double mid = 0.5 * (lo + hi);
      (expected(mid) < mean ? lo : hi) = mid;
    }
    t.mean_hits = hi;
    t.share_beyond = std::pow(hi / (1 + hi), C);
  }
  // (mu / (1 + mu))^C <= limit  <=>  C >= ln(limit) / ln(mu / (1 + mu)).
  const double need = std::ceil(std::log(limit) / -std::log1p(1 / t.mean_hits));
  t.hits_needed = need < 1e9 ? static_cast<long>(need) : 1000000000L;
  return t;
}
