#include "mutab/long_table.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <thread>

#include "mutab/format_g.h"
#include "mutab/worker_pool.h"

namespace {

// Binomial weights below this are left out (see LongTable).
const double kSmallWeight = 1e-30;
// Entries below this are set to 0 (see LongTable).
const double kTinyEntry = 1e-45;

// Eight doubles side by side (GCC's vector extension), loaded and stored
// without alignment; by reference, so that the AVX2 clone and the plain one
// call them alike.
typedef double v8d __attribute__((vector_size(64)));
inline void load8(v8d& v, const double* p) { std::memcpy(&v, p, sizeof v); }
inline void store8(double* p, const v8d& v) { std::memcpy(p, &v, sizeof v); }

// out[k] = sum over i = 0 .. count - 1, in that order, of a[i] src[i][k - 1]
// + b[i] src[i][k], for k = first .. last: the sums of add_scaled over the
// same terms, each row's total kept in a register instead of stored and
// loaded again for every term (a term whose two entries are 0 adds +0,
// which leaves a sum that is never -0 as it was).  The same two products
// and two sums per term as the plain loop, fused multiply-adds being off in
// the whole build: the same bits on every kind of processor.  Nearly all the
// time of a long table.
__attribute__((target_clones("avx512f", "avx2", "default"))) void combine(
    double* out, const double* const* src, const double* a, const double* b, int count, int first,
    int last) {
  // Sixteen rows from row k; the last block may overlap the one before it
  // (the rows it does again get the same values).
  auto block = [&](int k) {
    v8d acc0 = {0, 0, 0, 0, 0, 0, 0, 0}, acc1 = acc0;
    for (int i = 0; i < count; ++i) {
      const double* s = src[i] + k;
      v8d x0, y0, x1, y1;
      load8(x0, s - 1);
      load8(y0, s);
      load8(x1, s + 7);
      load8(y1, s + 8);
      const double ai = a[i], bi = b[i];
      const v8d av = {ai, ai, ai, ai, ai, ai, ai, ai}, bv = {bi, bi, bi, bi, bi, bi, bi, bi};
      acc0 += av * x0 + bv * y0;
      acc1 += av * x1 + bv * y1;
    }
    store8(out + k, acc0);
    store8(out + k + 8, acc1);
  };
  int k = first;
  if (last - first + 1 >= 16) {
    for (; k + 15 <= last; k += 16) block(k);
    if (k <= last) block(last - 15);
    return;
  }
  for (; k <= last; ++k) {
    double acc = 0.0;
    for (int i = 0; i < count; ++i) acc += a[i] * src[i][k - 1] + b[i] * src[i][k];
    out[k] = acc;
  }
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
  cur_.v.assign(size, 0.0);
  cur_.lo.assign(static_cast<size_t>(cols_), 0);
  cur_.hi.assign(static_cast<size_t>(cols_), -1);
  cur_.v[1] = 1.0;  // no site: no difference, H_0[0][0] = 1
  cur_.hi[0] = 0;
  if (threads_ > 1) pool_ = std::make_unique<WorkerPool>(threads_);
}

LongTable::~LongTable() = default;

// The steps n_ + 1 .. n, each a sweep from the last column down to column 0
// in place.  Column j of step s reads columns j - hi .. j of step s - 1
// (hi: its largest number of hits on the new site), so it waits only until
// step s - 1 has passed column j - hi; then nothing it overwrites is still
// to be read by step s - 1, and the columns below stay step s - 1's for
// step s's own later columns.  Each thread takes the next step when it is
// done with one, so the threads run consecutive steps a few columns apart,
// on columns still in cache, instead of meeting at a barrier after every
// step.  A step only waits for a step taken before it by a running thread,
// so a pool with fewer threads still ends.  Every column is the same
// computation in the same order as step by step: the same bits.
void LongTable::grow_to(int n) {
  const int target = std::min(n, static_cast<int>(rates_.size()));
  if (n_ >= target) return;
  const int steps = target - n_;
  // The share of the rates of each new site (the first takes every hit; 0
  // while the rates so far are all 0).
  std::vector<double> share(static_cast<size_t>(steps));
  for (int s = 0; s < steps; ++s) {
    const double r = rates_[n_ + s];
    prefix_sum_ += r;
    double p = 1.0;
    if (n_ + s > 0) p = prefix_sum_ == 0.0 ? 0.0 : r / prefix_sum_;
    share[s] = p;
  }
  // done_from[s]: step s has finished every column from this one up.
  std::vector<std::atomic<int>> done_from(static_cast<size_t>(steps));
  for (auto& d : done_from) d.store(cols_, std::memory_order_relaxed);
  std::atomic<int> next{0};
  const int first_sites = n_ + 1;
  auto run_steps = [&](int) {
    for (;;) {
      const int s = next.fetch_add(1);
      if (s >= steps) return;
      for (int j = cols_ - 1; j >= 0; --j) {
        int lo = 0, hi = 0;
        weights(j, share[s], lo, hi);
        if (s > 0) {
          const int need = j - hi;
          for (int spin = 0; done_from[s - 1].load(std::memory_order_acquire) > need; ++spin)
            if (spin > 64) std::this_thread::yield();
        }
        column(j, lo, hi, first_sites + s);
        done_from[s].store(j, std::memory_order_release);
      }
    }
  };
  if (pool_)
    pool_->run(pool_->threads(), run_steps);
  else
    run_steps(0);
  n_ = target;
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

namespace {
thread_local std::vector<double> wa, wb;  // w(m) alph[m], w(m) (1 - alph[m])
thread_local std::vector<double> column_sum;
}  // namespace

// The weights w(m) = C(j, m) p^m (1 - p)^(j - m) of column j, taken from the
// mode, exp of its logarithm, and outwards by the ratios w(m + 1) / w(m) =
// (j - m) p / ((m + 1) (1 - p)), until they fall below kSmallWeight (they
// fall all the way from the mode); kept times alph[m] and 1 - alph[m].
void LongTable::weights(int j, double p, int& lo, int& hi) const {
  wa.resize(static_cast<size_t>(j) + 1);
  wb.resize(static_cast<size_t>(j) + 1);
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
}

// Column j of H_sites from the columns j - hi .. j - lo of H_(sites - 1),
// summed in a buffer of the thread (column j itself is among its inputs),
// then written over column j.
void LongTable::column(int j, int lo, int hi, int sites) {
  const int top = std::min(j, sites);
  column_sum.resize(static_cast<size_t>(stride_));
  double* out = column_sum.data() + 1;
  int first = top + 1, last = -1;
  for (int m = lo; m <= hi; ++m) {
    const int c = j - m;
    const int a_row = cur_.lo[c], b_row = std::min(cur_.hi[c] + 1, top);
    if (b_row < a_row) continue;
    first = std::min(first, a_row);
    last = std::max(last, b_row);
  }
  // Every term over the rows first .. last: outside its own rows a .. b an
  // old column is 0 there (rows past a column's hi, and row -1, are 0; and
  // last <= top).
  thread_local std::vector<const double*> src;
  thread_local std::vector<double> a, b;
  src.clear();
  a.clear();
  b.clear();
  for (int m = lo; m <= hi; ++m) {
    const int c = j - m;
    const int a_row = cur_.lo[c], b_row = std::min(cur_.hi[c] + 1, top);
    if (b_row < a_row) continue;
    src.push_back(&cur_.v[static_cast<size_t>(c) * stride_ + 1]);
    a.push_back(wa[m]);
    b.push_back(wb[m]);
  }
  if (first <= last)
    combine(out, src.data(), a.data(), b.data(), static_cast<int>(src.size()), first, last);
  while (first <= last && !(out[first] >= kTinyEntry)) out[first++] = 0.0;
  while (last >= first && !(out[last] >= kTinyEntry)) out[last--] = 0.0;
  double* dest = &cur_.v[static_cast<size_t>(j) * stride_ + 1];
  if (cur_.hi[j] >= cur_.lo[j]) std::fill(dest + cur_.lo[j], dest + cur_.hi[j] + 1, 0.0);
  if (first <= last) std::copy(out + first, out + last + 1, dest + first);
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
