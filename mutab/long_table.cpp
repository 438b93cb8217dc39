#include "mutab/long_table.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "mutab/format_g.h"
#include "mutab/worker_pool.h"

namespace {

// Binomial weights below this are left out (see LongTable).
const double kSmallWeight = 1e-30;
// Entries below this are set to 0 (see LongTable).
const double kTinyEntry = 1e-45;

// Columns of one step computed together (they share the loads of their
// inputs).
const int kGroup = 4;

// Four or eight doubles side by side (GCC's vector extension), loaded and
// stored through memcpy at addresses that are multiples of their size.
typedef double v4d __attribute__((vector_size(32)));
typedef double v8d __attribute__((vector_size(64)));
template <class V>
inline void load(V& v, const double* p) {
  std::memcpy(&v, __builtin_assume_aligned(p, sizeof(V)), sizeof v);
}
template <class V>
inline void store(double* p, const V& v) {
  std::memcpy(__builtin_assume_aligned(p, sizeof(V)), &v, sizeof v);
}
// Rows k - 1 .. k + L - 2 from the vectors of rows k - L .. k - 1 and
// k .. k + L - 1.
inline void row_before(v8d& out, const v8d& before, const v8d& at) {
  out = __builtin_shufflevector(before, at, 7, 8, 9, 10, 11, 12, 13, 14);
}
inline void row_before(v4d& out, const v4d& before, const v4d& at) {
  out = __builtin_shufflevector(before, at, 3, 4, 5, 6);
}

// For g = 0 .. G - 1: out[g][k] = sum over i = 0 .. count - 1, in that
// order, of a[g][i] src[i][k - 1] + b[g][i] src[i][k] (a[g][i] at a[g *
// count + i]), for k = first .. end - 1 (multiples of 8; src[i] and out[g]
// aligned to 64 bytes at row 0, src[i][-8 .. -1] readable).  Each row's total
// is kept in a register and every term takes the same two products and two
// sums as the plain loop (fused multiply-adds are off in the whole build):
// the same bits on every kind of processor.  The G columns share each load
// of an input (for a column that does not use input i, a[g][i] = b[g][i] =
// 0: a sum that is never -0 plus +-0 is itself), and the entries of rows
// k - 1 come from two aligned vectors, so that no load straddles two cache
// lines.  Nearly all the time of a long table.
// The terms i_begin .. i_end - 1 of the columns GF .. GT of a group, on the
// rows k .. k + L R - 1.
template <class V, int G, int R, int GF, int GT>
inline __attribute__((always_inline)) void add_terms(V (&acc)[G][R], const double* const* src,
                                                     const double* a, const double* b, int count,
                                                     int k, int i_begin, int i_end) {
  const int L = sizeof(V) / sizeof(double);
  for (int i = i_begin; i < i_end; ++i) {
    const double* s = src[i] + k;
    V y[R + 1], x[R];
    for (int r = 0; r <= R; ++r) load(y[r], s + L * (r - 1));
    for (int r = 0; r < R; ++r) row_before(x[r], y[r], y[r + 1]);
    for (int g = GF; g <= GT; ++g) {
      // x - 0 is x for every x (-0 included): a[g][i] in every lane.
      const V av = a[g * count + i] - V{}, bv = b[g * count + i] - V{};
      for (int r = 0; r < R; ++r) acc[g][r] += av * x[r] + bv * y[r + 1];
    }
  }
}

// staircase: column g of the group uses the inputs g .. count - G + g
// only (G = 4, every column the same number of hits, at least 4): its
// other terms, all 0, are left out.
template <class V, int G, int R>
inline __attribute__((always_inline)) void combine_body(double* const* out,
                                                        const double* const* src, const double* a,
                                                        const double* b, int count, int first,
                                                        int end, bool staircase) {
  const int L = sizeof(V) / sizeof(double);
  int k = first;
  for (; k + L * R <= end; k += L * R) {
    V acc[G][R] = {};
    if (G == 4 && staircase) {
      const int n = count - 3;
      add_terms<V, G, R, 0, 0>(acc, src, a, b, count, k, 0, 1);
      add_terms<V, G, R, 0, 1>(acc, src, a, b, count, k, 1, 2);
      add_terms<V, G, R, 0, 2 % G>(acc, src, a, b, count, k, 2, 3);
      add_terms<V, G, R, 0, G - 1>(acc, src, a, b, count, k, 3, n);
      add_terms<V, G, R, 1 % G, G - 1>(acc, src, a, b, count, k, n, n + 1);
      add_terms<V, G, R, 2 % G, G - 1>(acc, src, a, b, count, k, n + 1, n + 2);
      add_terms<V, G, R, G - 1, G - 1>(acc, src, a, b, count, k, n + 2, n + 3);
    } else {
      add_terms<V, G, R, 0, G - 1>(acc, src, a, b, count, k, 0, count);
    }
    for (int g = 0; g < G; ++g)
      for (int r = 0; r < R; ++r) store(out[g] + k + L * r, acc[g][r]);
  }
  for (; k < end; k += L) {
    V acc[G] = {};
    for (int i = 0; i < count; ++i) {
      const double* s = src[i] + k;
      V before, y, x;
      load(before, s - L);
      load(y, s);
      row_before(x, before, y);
      for (int g = 0; g < G; ++g) {
        const V av = a[g * count + i] - V{}, bv = b[g * count + i] - V{};
        acc[g] += av * x + bv * y;
      }
    }
    for (int g = 0; g < G; ++g) store(out[g] + k, acc[g]);
  }
}

typedef void Combine(double* const*, const double* const*, const double*, const double*, int, int,
                     int, bool);
template <int G>
__attribute__((target("avx512f"))) void combine_avx512(double* const* out,
                                                       const double* const* src, const double* a,
                                                       const double* b, int count, int first,
                                                       int end, bool staircase) {
  combine_body<v8d, G, 4>(out, src, a, b, count, first, end, staircase);
}
template <int G>
__attribute__((target("avx2"))) void combine_avx2(double* const* out, const double* const* src,
                                                  const double* a, const double* b, int count,
                                                  int first, int end, bool staircase) {
  combine_body<v4d, G, 2>(out, src, a, b, count, first, end, staircase);
}
template <int G>
void combine_plain(double* const* out, const double* const* src, const double* a, const double* b,
                   int count, int first, int end, bool staircase) {
  combine_body<v4d, G, 1>(out, src, a, b, count, first, end, staircase);
}

// combine for G = 1 .. kGroup columns, the best the processor has (or the
// one a test asks for).
struct Combines {
  Combine* of[kGroup + 1];
};
Combines combines_of(LongTableKernel kernel) {
  Combines t{};
  switch (kernel) {
    case LongTableKernel::avx512:
      t.of[1] = combine_avx512<1>, t.of[2] = combine_avx512<2>, t.of[3] = combine_avx512<3>,
      t.of[4] = combine_avx512<4>;
      break;
    case LongTableKernel::avx2:
      t.of[1] = combine_avx2<1>, t.of[2] = combine_avx2<2>, t.of[3] = combine_avx2<3>,
      t.of[4] = combine_avx2<4>;
      break;
    default:
      t.of[1] = combine_plain<1>, t.of[2] = combine_plain<2>, t.of[3] = combine_plain<3>,
      t.of[4] = combine_plain<4>;
  }
  return t;
}
LongTableKernel best_kernel() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return LongTableKernel::avx512;
  if (__builtin_cpu_supports("avx2")) return LongTableKernel::avx2;
  return LongTableKernel::plain;
}
Combines chosen = combines_of(best_kernel());
const Combines& combines() { return chosen; }

}  // namespace

bool use_long_table_kernel(LongTableKernel kernel) {
  if (kernel == LongTableKernel::avx512 && !__builtin_cpu_supports("avx512f")) return false;
  if (kernel == LongTableKernel::avx2 && !__builtin_cpu_supports("avx2")) return false;
  chosen = combines_of(kernel == LongTableKernel::best ? best_kernel() : kernel);
  return true;
}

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

void LongTable::AlignedFree::operator()(double* p) const {
  ::operator delete[](p, std::align_val_t(64));
}

LongTable::LongTable(std::vector<double> rates, std::vector<double> alph, int cols, int threads)
    : rates_(std::move(rates)), alph_(std::move(alph)), cols_(cols),
      // Rows -kLead .. C, and up to 7 past C that the last vector may read.
      stride_(kLead + (cols + 1 + 7) / 8 * 8 + 8), threads_(std::max(threads, 1)) {
  // An odd number of cache lines from column to column, so that the
  // columns read together fall into different sets of the caches.
  if (stride_ / 8 % 2 == 0) stride_ += 8;
  alph_.resize(static_cast<size_t>(cols_) + 1, 0.0);
  lf_.resize(static_cast<size_t>(cols_) + 1);
  for (int i = 0; i <= cols_; ++i) lf_[i] = std::lgamma(i + 1.0);
  const size_t size = static_cast<size_t>(cols_) * stride_;
  store_.reset(static_cast<double*>(::operator new[](size * sizeof(double), std::align_val_t(64))));
  base_ = store_.get();
  std::fill(base_, base_ + size, 0.0);
  lo_.assign(static_cast<size_t>(cols_), 0);
  hi_.assign(static_cast<size_t>(cols_), -1);
  col(0)[0] = 1.0;  // no site: no difference, H_0[0][0] = 1
  hi_[0] = 0;
  if (threads_ > 1) pool_ = std::make_unique<WorkerPool>(threads_);
}

LongTable::~LongTable() = default;

namespace {

// The progress of one step that another thread may wait for, alone in its
// cache line: the step has finished every column from this one up.
struct alignas(64) Progress {
  std::atomic<int> done_from;
};

// Waiting for another thread's progress: a short spin (the wait is most
// often a column or two), then asleep until the other thread moves on.
class Waits {
 public:
  template <class Ready>
  void until(Ready ready) {
    for (int spin = 0; spin < kSpins; ++spin) {
      if (ready()) return;
      // Now and then the core to a thread it may share it with (more
      // threads than cores).
      if (spin % 64 == 63)
        std::this_thread::yield();
      else
        pause();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    sleepers_.fetch_add(1);
    while (!ready()) wake_.wait(lock);
    sleepers_.fetch_sub(1);
  }
  // After a store of progress (sequentially consistent, as the loads of a
  // sleeper's ready() are: either the sleeper sees the store or this sees
  // the sleeper).
  void moved() {
    if (sleepers_.load() == 0) return;
    { std::lock_guard<std::mutex> lock(mutex_); }
    wake_.notify_all();
  }

 private:
  static void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
  }
  static const int kSpins = 4000;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<int> sleepers_{0};
};

// Site steps taken together by one thread, and the band of columns the
// first of them advances at a time: the steps of a block go down the matrix
// together, each behind the one before by the columns it reads (its lag,
// about its largest number of hits on the new site), over columns still in
// the thread's cache.  The first step of a block follows the last step of
// the block before (another thread's), so the lags of a block, its depth,
// should stay well below the columns a thread has to itself.
const int kBand = 16;
const int kMaxBlockSteps = 16;
int block_depth(int cols, int threads) { return std::max(1, cols / (2 * threads)); }

}  // namespace

// The steps n_ + 1 .. n, each a sweep from the last column down to column 0
// in place.  Column j of step s reads columns j - hi .. j of step s - 1
// (hi: its largest number of hits on the new site), so it waits only until
// step s - 1 has passed column j - hi; then nothing it overwrites is still
// to be read by step s - 1, and the columns below stay step s - 1's for
// step s's own later columns.  A thread takes a block of consecutive steps
// and advances them in turn, band by band: the first step of the block down
// to the band's lower edge, then each following step as far as the step
// before allows, so the block's steps move down together a few columns
// apart and each column is used by all of them while it is in the thread's
// cache (and passes to another thread's cache once a block, not once a
// step).  The first step of a block follows the last step of the block
// before, which another thread may be running; a block only waits for a
// block taken before it by a running thread, so a pool with fewer threads
// still ends.  Every column is the same computation in the same order as
// step by step: the same bits.
void LongTable::grow_to(int n) {
  const int target = std::min(n, static_cast<int>(rates_.size()));
  if (n_ >= target) return;
  const int steps = target - n_;
  // The share of the rates of each new site (the first takes every hit; 0
  // while the rates so far are all 0), and its logarithms.
  std::vector<double> share(static_cast<size_t>(steps)), log_p(share.size()), log_q(share.size());
  for (int s = 0; s < steps; ++s) {
    const double r = rates_[n_ + s];
    prefix_sum_ += r;
    double p = 1.0;
    if (n_ + s > 0) p = prefix_sum_ == 0.0 ? 0.0 : r / prefix_sum_;
    share[s] = p;
    if (p > 0.0 && p < 1.0) {
      log_p[s] = std::log(p);
      log_q[s] = std::log1p(-p);
    }
  }
  const int threads = pool_ ? pool_->threads() : 1;
  // Blocks of steps whose lags add up to at most `depth` columns (see
  // block_depth); block b is the steps block_start[b] .. block_start[b + 1] - 1.
  const int depth = block_depth(cols_, threads);
  std::vector<int> block_start{0};
  for (int s = 0, lag_sum = 0; s < steps; ++s) {
    int lo = 0, hi = 0;
    weights(0, 0, cols_ - 1, share[s], log_p[s], log_q[s], lo, hi);
    const int lag = hi + 2 * kGroup;
    if (s > block_start.back() &&
        (lag_sum + lag > depth || s - block_start.back() >= kMaxBlockSteps)) {
      block_start.push_back(s);
      lag_sum = 0;
    }
    lag_sum += lag;
  }
  block_start.push_back(steps);
  const int blocks = static_cast<int>(block_start.size()) - 1;
  // last_done[b]: the progress of the last step of block b.
  std::vector<Progress> last_done(static_cast<size_t>(blocks));
  for (auto& d : last_done) d.done_from.store(cols_, std::memory_order_relaxed);
  std::atomic<int> next{0};
  Waits waits;
  const int first_sites = n_ + 1;
  auto run_blocks = [&](int) {
    // pos[t]: the next column of step s0 + t (it has done the columns above).
    std::vector<int> pos(kMaxBlockSteps);
    // The weights of step t's next group, when computed but not yet used
    // (the step had to wait for the one before).
    int lo[kMaxBlockSteps][kGroup], hi[kMaxBlockSteps][kGroup];
    bool weighed[kMaxBlockSteps];
    for (;;) {
      const int b = next.fetch_add(1);
      if (b >= blocks) return;
      const int s0 = block_start[b], count = block_start[b + 1] - s0;
      std::fill(pos.begin(), pos.begin() + count, cols_ - 1);
      std::fill(weighed, weighed + count, false);
      const Progress* before = b > 0 ? &last_done[static_cast<size_t>(b) - 1] : nullptr;
      Progress& mine = last_done[static_cast<size_t>(b)];
      int seen = cols_;  // the last progress seen of the block before
      for (int edge = cols_ - kBand; pos[count - 1] >= 0; edge -= kBand) {
        for (int t = 0; t < count; ++t) {
          const int s = s0 + t;
          for (int j = pos[t]; j >= 0 && (t > 0 || j >= edge); j = pos[t]) {
            // Columns j .. j - G + 1 wait until step s - 1 has passed the
            // lowest column any of them reads.
            const int G = std::min(kGroup, j + 1);
            if (!weighed[t]) weights_group(t, j, G, share[s], log_p[s], log_q[s], lo[t], hi[t]);
            weighed[t] = true;
            int need = j;
            for (int g = 0; g < G; ++g) need = std::min(need, j - g - hi[t][g]);
            if (t > 0) {
              if (pos[t - 1] + 1 > need) break;
            } else if (before && seen > need) {
              waits.until([&] { return (seen = before->done_from.load()) <= need; });
            }
            group(t, j, G, lo[t], hi[t], first_sites + s);
            weighed[t] = false;
            pos[t] = j - G;
            if (t == count - 1) {
              mine.done_from.store(j - G + 1);
              waits.moved();
            }
          }
        }
      }
    }
  };
  if (pool_)
    pool_->run(pool_->threads(), run_blocks);
  else
    run_blocks(0);
  n_ = target;
}

double LongTable::at(int k, int j) const {
  if (j < 0 || j >= cols_ || k < 0 || k > j || k > n_) return 0.0;
  return col(j)[k];
}

double LongTable::mean_differences(int j) const {
  double sum = 0.0;
  for (int k = 1; k <= std::min(j, n_); ++k) sum += k * at(k, j);
  return sum;
}

namespace {
// The buffers of a thread: the weights of the columns of a group and the
// new columns, laid out as columns of the matrix.
struct Scratch {
  // w(m) alph[m] and w(m) (1 - alph[m]) of column g of the group of step t
  // of a block at [t * kGroup + g].
  std::vector<double> wa[kMaxBlockSteps * kGroup], wb[kMaxBlockSteps * kGroup];
  std::vector<const double*> src;
  std::vector<double> a, b;
  std::unique_ptr<double[], void (*)(double*)> out{
      nullptr, [](double* p) { ::operator delete[](p, std::align_val_t(64)); }};
  int out_stride = 0;
  double* column(int g, int stride) {
    if (stride != out_stride) {
      const size_t n = static_cast<size_t>(kGroup) * stride;
      out.reset(static_cast<double*>(::operator new[](n * sizeof(double), std::align_val_t(64))));
      std::fill(out.get(), out.get() + n, 0.0);
      out_stride = stride;
    }
    return out.get() + static_cast<size_t>(g) * stride;
  }
};
thread_local Scratch scratch;
}  // namespace

// The weights w(m) = C(j, m) p^m (1 - p)^(j - m) of column j, taken from the
// mode, exp of its logarithm, and outwards by the ratios w(m + 1) / w(m) =
// (j - m) p / ((m + 1) (1 - p)), until they fall below kSmallWeight (they
// fall all the way from the mode); kept times alph[m] and 1 - alph[m] in the
// thread's arrays of column g of a group.
void LongTable::weights(int t, int g, int j, double p, double log_p, double log_q, int& lo,
                        int& hi) const {
  std::vector<double>& wa = scratch.wa[t * kGroup + g];
  std::vector<double>& wb = scratch.wb[t * kGroup + g];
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
    const double w_mode =
        std::exp(lf_[j] - lf_[mode] - lf_[j - mode] + mode * log_p + (j - mode) * log_q);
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

// The weights of columns j, j - 1, .. j - G + 1 (as weights(g, j - g, ..)
// for each g).  When their modes are the same, as they nearly always are,
// their ratios above the mode are computed side by side, one division for
// all G columns: each column's weights are the same operations on the same
// numbers as alone, and so the same bits.
void LongTable::weights_group(int t, int j, int G, double p, double log_p, double log_q, int* lo,
                              int* hi) const {
  int mode = 0;
  bool together = G == kGroup && p > 0.0 && p < 1.0;
  if (together) {
    mode = std::min(j, static_cast<int>(std::floor((j + 1) * p)));
    for (int g = 1; g < G; ++g)
      together = together && std::min(j - g, static_cast<int>(std::floor((j - g + 1) * p))) == mode;
  }
  if (!together) {
    for (int g = 0; g < G; ++g) weights(t, g, j - g, p, log_p, log_q, lo[g], hi[g]);
    return;
  }
  const double odds = p / (1 - p);
  Scratch& sc = scratch;
  double w_mode[kGroup], *wa[kGroup], *wb[kGroup];
  for (int g = 0; g < G; ++g) {
    const int jg = j - g;
    std::vector<double>& va = sc.wa[t * kGroup + g];
    std::vector<double>& vb = sc.wb[t * kGroup + g];
    va.resize(static_cast<size_t>(jg) + 1);
    vb.resize(static_cast<size_t>(jg) + 1);
    wa[g] = va.data();
    wb[g] = vb.data();
    w_mode[g] = std::exp(lf_[jg] - lf_[mode] - lf_[jg - mode] + mode * log_p + (jg - mode) * log_q);
    double w = w_mode[g];
    wa[g][mode] = w * alph_[mode];
    wb[g][mode] = w * (1 - alph_[mode]);
    lo[g] = mode;
    while (lo[g] > 0) {
      w *= (static_cast<double>(lo[g]) / (jg - lo[g] + 1)) / odds;
      if (w < kSmallWeight) break;
      --lo[g];
      wa[g][lo[g]] = w * alph_[lo[g]];
      wb[g][lo[g]] = w * (1 - alph_[lo[g]]);
    }
    hi[g] = mode;
  }
  // Above the mode: w(m + 1) = w(m) ((j - m) / (m + 1)) odds for each
  // column while m < j and the weight stays at least kSmallWeight.
  v4d w = {w_mode[0], w_mode[1], w_mode[2], w_mode[3]};
  const v4d jv = {static_cast<double>(j), static_cast<double>(j - 1), static_cast<double>(j - 2),
                  static_cast<double>(j - 3)};
  const double* alph = alph_.data();
  int going = (1 << G) - 1;  // bit g: column j - g still going
  for (int m = mode; going != 0; ++m) {
    const v4d ratio = (jv - static_cast<double>(m)) / static_cast<double>(m + 1);
    w *= ratio * odds;
    double wg[kGroup];
    std::memcpy(wg, &w, sizeof wg);
    for (int g = 0; g < G; ++g) {
      if (!(going >> g & 1)) continue;
      if (m >= j - g || wg[g] < kSmallWeight) {
        going &= ~(1 << g);
        continue;
      }
      hi[g] = m + 1;
      wa[g][m + 1] = wg[g] * alph[m + 1];
      wb[g][m + 1] = wg[g] * (1 - alph[m + 1]);
    }
  }
}

// Columns j, j - 1, .. j - G + 1 of H_sites (weights g = 0 .. G - 1 of the
// thread's arrays, hits lo[g] .. hi[g] on the new site) from the columns
// j - g - hi[g] .. j - g - lo[g] of H_(sites - 1), summed in buffers of the
// thread (the columns of the group are among their own inputs), then
// written over the group.  The rows of column j - g run from the lowest row
// of its inputs to one past their highest (capped at min(j - g, sites));
// an input with no rows adds nothing.
void LongTable::group(int t, int j, int G, const int* lo, const int* hi, int sites) {
  Scratch& sc = scratch;
  int c_top = -1, c_bottom = cols_;
  for (int g = 0; g < G; ++g) {
    c_top = std::max(c_top, j - g - lo[g]);
    c_bottom = std::min(c_bottom, j - g - hi[g]);
  }
  const int count = c_top - c_bottom + 1;
  sc.src.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) sc.src[i] = col(c_top - i);
  // Input i = c_top - c of column j - g has m = j - g - c hits on the new
  // site; weights 0 where the column does not use it.
  sc.a.assign(static_cast<size_t>(count) * G, 0.0);
  sc.b.assign(static_cast<size_t>(count) * G, 0.0);
  int first[kGroup], last[kGroup];
  for (int g = 0; g < G; ++g) {
    const int top = std::min(j - g, sites), i0 = c_top - j + g;
    double* a = &sc.a[static_cast<size_t>(g) * count + i0];
    double* b = &sc.b[static_cast<size_t>(g) * count + i0];
    const double* wa = sc.wa[t * kGroup + g].data();
    const double* wb = sc.wb[t * kGroup + g].data();
    const int* col_lo = lo_.data() + j - g;
    const int* col_hi = hi_.data() + j - g;
    int f = top + 1, l = -1;
    for (int m = lo[g]; m <= hi[g]; ++m) {
      a[m] = wa[m];
      b[m] = wb[m];
      const int row_lo = col_lo[-m], row_hi = col_hi[-m];
      if (row_hi < row_lo) continue;
      f = std::min(f, row_lo);
      l = std::max(l, std::min(row_hi + 1, top));
    }
    first[g] = f;
    last[g] = l;
  }
  // Every term over the rows of all G columns, in whole vectors of 8 rows:
  // outside its own rows an input is 0 (rows past a column's hi, and rows
  // -kLead .. -1, are 0); the rows computed past a column's own are not
  // kept.
  int row_first = cols_, row_last = -1;
  double* out[kGroup];
  for (int g = 0; g < G; ++g) {
    out[g] = sc.column(g, stride_) + kLead;
    if (first[g] > last[g]) continue;
    row_first = std::min(row_first, first[g]);
    row_last = std::max(row_last, last[g]);
  }
  bool staircase = G == kGroup && hi[0] - lo[0] + 1 >= kGroup;
  for (int g = 1; g < G; ++g) staircase = staircase && lo[g] == lo[0] && hi[g] == hi[0];
  if (row_first <= row_last)
    combines().of[G](out, sc.src.data(), sc.a.data(), sc.b.data(), count, row_first / 8 * 8,
                     (row_last + 8) / 8 * 8, staircase);
  for (int g = 0; g < G; ++g) {
    int f = first[g], l = last[g];
    while (f <= l && !(out[g][f] >= kTinyEntry)) ++f;
    while (l >= f && !(out[g][l] >= kTinyEntry)) --l;
    const int c = j - g;
    double* dest = col(c);
    // The old rows outside the new ones to 0, the new ones over the old.
    if (f <= l) {
      if (lo_[c] < f) std::fill(dest + lo_[c], dest + std::min(f, hi_[c] + 1), 0.0);
      if (hi_[c] > l) std::fill(dest + std::max(l + 1, lo_[c]), dest + hi_[c] + 1, 0.0);
      std::copy(out[g] + f, out[g] + l + 1, dest + f);
    } else if (hi_[c] >= lo_[c]) {
      std::fill(dest + lo_[c], dest + hi_[c] + 1, 0.0);
    }
    lo_[c] = f;
    hi_[c] = l;
  }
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
