/*
 * Holds the relative mutation rates of the sites as shares that sum to 1, with their running sums,
 * so that a uniform number can be turned into a site. Building or resampling fills the raw rates,
 * and both end in one step that normalises them, refreshes the running sums and logs a line; site
 * lookup relies on that step having run. A thread works on the shared rates and the log file
 * unless a scope gives it its own rates, stream and line numbers. The log file keeps its first
 * error until it is finished.
 */
#include "taufit/simulator/gamma_rates.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iostream>
#include <locale>
#include <string>

#include "common/status.h"
#include "common/write_check.h"
#include "numeric/deviates.h"
#include "numeric/gamma_weights.h"
#include "numeric/int_range.h"
#include "taufit/simulator/allocation.h"
#include "taufit/simulator/rates_log.h"

GammaRates gamma_rates;

namespace {

std::ofstream& rates_log() {
  static std::ofstream log;
  return log;
}

int rates_log_lines = 0;
const char kRatesLog[] = "gamma_distr.txt";
// errno of the first failed write to the log (a line is flushed at once, so
// the failure is seen where it happens); -1 while none failed.
int rates_log_error = -1;

// The calling thread's rates_scope, if any.
struct scoped_rates {
  GammaRates* rates = nullptr;
  std::ostream* log = nullptr;
  int first_line = 0;
  int next_line = 0;
  bool first_replicate = false;
};
// Null means that the thread uses the shared gamma_rates and the file log. Being thread-local, a
// scope redirects only the thread that made it.
thread_local scoped_rates* t_scope = nullptr;

}  // namespace

GammaRates& current_gamma_rates() { return t_scope ? *t_scope->rates : gamma_rates; }

rates_scope::rates_scope(GammaRates& rates, std::ostream* log, int first_line,
                         bool first_replicate) {
  // A thread can hold one scope at a time: the pointer is overwritten here and set to null, not
  // restored, by the destructor.
  t_scope = new scoped_rates{&rates, log, first_line, first_line, first_replicate};
}

int rates_scope::lines_made() const { return t_scope->next_line - t_scope->first_line; }

void rates_for_replicate(int n, float a, float ratio, float prop, const rate_classes* classes) {
  GammaRates& g = current_gamma_rates();
  if (!t_scope) {
    // Outside a scope the stored site count tells whether this is the first replicate. Build and
    // resample take gamma rates from different routines, so the choice affects the values drawn.
    if (g.site_count == 0) {
      g.build(n, static_cast<double>(a), ratio, prop, classes);
    } else {
      g.resample(n, a, ratio, prop, classes);
    }
    return;
  }
  if (t_scope->first_replicate) {
    g.build(n, static_cast<double>(a), ratio, prop, classes);
    return;
  }
  // Storage only: resample draws every rate.
  if (g.site_count != n || !g.rates) g.reserve(n);
  // After a successful reserve the size matches, so resample fills the rates itself and does not
  // fall back to build.
  g.resample(n, a, ratio, prop, classes);
}

rates_scope::~rates_scope() {
  delete t_scope;
  t_scope = nullptr;
}

void append_rates_log(const std::string& text, int lines) {
  // Counted even when no file is open, so that later line numbers still follow on. The argument
  // must equal the number of lines in text.
  rates_log_lines += lines;
  std::ofstream& log = rates_log();
  if (!log.is_open()) return;
  log << text;
  // Cleared so that a value left by an earlier call is not taken for the cause of this flush
  // failing.
  errno = 0;
  log.flush();
  if (!log && rates_log_error < 0) rates_log_error = errno;
}

void start_rates_log() {
  std::ofstream& log = rates_log();
  if (log.is_open()) log.close();
  log.clear();
  rates_log_error = -1;
  log.open(kRatesLog, std::ios::out | std::ios::trunc);
  if (!log.is_open()) rates_log_error = errno;
}

status finish_rates_log() {
  std::ofstream& log = rates_log();
  if (!log.is_open()) {
    if (rates_log_error < 0) return status::success();  // never started
    return status::failure(status_kind::write_failed,
                           write_failure_message(kRatesLog, rates_log_error));
  }
  errno = 0;
  log.close();
  // Closing writes out what is still buffered, so a first failure can appear here; an earlier
  // error is kept instead.
  if (rates_log_error < 0 && log.fail()) rates_log_error = errno;
  log.clear();
  if (rates_log_error < 0) return status::success();
  const int error = rates_log_error;
  rates_log_error = -1;
  return status::failure(status_kind::write_failed, write_failure_message(kRatesLog, error));
}

void GammaRates::release() {
  delete[] rates;
  delete[] cumulative_;
  rates = nullptr;
  cumulative_ = nullptr;
  ascending_ = false;
  site_count = 0;
}

void GammaRates::class_rates(const rate_classes& c) {
  fast_count = c.m1;
  // With m1 = 2, m2 = 3 and six sites the rates are r1, r1, 1, 1, 1, r3. The last class takes
  // whatever sites remain.
  for (int i = 0; i < site_count; ++i) rates[i] = i < c.m1 ? c.r1 : (i < c.m1 + c.m2 ? 1.0 : c.r3);
}

int GammaRates::build(int n, const double& a, const float& ratio, const float& prop,
                      const rate_classes* classes) {
  alpha = a;
  // For n = 100 and prop = 0.25 this gives 26. Because of the added 1, a prop of 0 still leaves
  // one fast site.
  fast_count = clamp_to_int(static_cast<long double>(n) * prop + 1.0L);
  mut_ratio = ratio;
  if (n < 1) {
    release();
    return 0;
  }
  release();
  // Must follow release, which sets the count to 0.
  site_count = n;
  rates = simulator_alloc::new_array<double>(static_cast<std::size_t>(n));
  cumulative_ = rates ? simulator_alloc::new_array<double>(static_cast<std::size_t>(n)) : nullptr;
  if (!rates || !cumulative_) {
    release();
    note() << "\nGammaRates::build(const int n, const double& a): unable to allocate memory\n";
    return 0;
  }
  // A positive a takes precedence over the classes, and the classes over the two-rate split by
  // fast_count.
  if (a > 0.0) {
    weights_text = init_gamma_weights(rates, n, a, kGammaSampleTaufit);
  } else if (classes) {
    class_rates(*classes);
  } else {
    for (int i = 0; i < n; ++i) rates[i] = i < fast_count ? ratio : 1.0;
  }
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += rates[i];
  normalise_and_log(a, ratio, sum);
  return site_count;
}

int GammaRates::reserve(int n) {
  release();
  if (n < 1) return 0;
  rates = simulator_alloc::new_array<double>(static_cast<std::size_t>(n));
  cumulative_ = rates ? simulator_alloc::new_array<double>(static_cast<std::size_t>(n)) : nullptr;
  if (!rates || !cumulative_) {
    release();
    note() << "\nGammaRates::reserve(const int n): unable to allocate memory\n";
    return 0;
  }
  // The rates are still all zero here. Setting the count lets resample accept the block, and it
  // must run before a site is looked up.
  site_count = n;
  return site_count;
}

int GammaRates::resample(int n, const double& a, const double& ratio, const double& prop,
                         const rate_classes* classes) {
  fast_count = clamp_to_int(n * prop + 1.0);
  // A changed size or missing block goes through build, which sets fast_count again and does its
  // own logging.
  if (n != site_count || !rates) {
    build(n, a, static_cast<float>(ratio), static_cast<float>(prop), classes);
    return site_count;
  }
  double sum = 0.0;
  if (!(a > 0.0) && classes) {
    class_rates(*classes);
    for (int i = 0; i < n; ++i) sum += rates[i];
  } else {
    for (int i = 0; i < n; ++i) {
      if (a > 0.0) {
        rates[i] = gamma_dev(a);
      } else {
        rates[i] = i < fast_count ? ratio : 1.0;
      }
      sum += rates[i];
    }
  }
  normalise_and_log(a, ratio, sum);
  return site_count;
}

void GammaRates::normalise_and_log(double a, double ratio, double sum) {
  double running = 0.0;
  // Raw rates 2, 1, 1 with sum 4 become 0.5, 0.25, 0.25, with running sums 0.5, 0.75, 1. A zero
  // sum yields NaN, which clears the flag and leaves lookup to the linear scan.
  ascending_ = true;
  for (int i = 0; i < site_count; ++i) {
    rates[i] = rates[i] / sum;
    // Bisection finds the same site as a linear scan only when no rate is
    // negative or not a number.
    if (!(rates[i] >= 0.0)) ascending_ = false;
    running += rates[i];
    cumulative_[i] = running;
  }
  std::ostream* out = nullptr;
  int line = 0;
  if (t_scope) {
    out = t_scope->log;
    // The number advances even when the scope has no stream, so lines_made counts every
    // normalisation.
    line = t_scope->next_line++;
  } else {
    line = ++rates_log_lines;
    std::ofstream& file = rates_log();
    if (file.is_open()) out = &file;
  }
  if (!out) return;
  std::ostream& log = *out;
  log << "Simulation #" << line << " a=" << a << "   mut_ratio=" << ratio << "  ";
  // A line per replicate of hundreds of rates: formatted here at once.
  // std::to_chars in general form with the stream's precision writes what
  // printf's %g writes in the C locale, which is what operator<< writes for
  // a finite double with the default format flags in the classic locale.
  const std::ios_base::fmtflags shown = std::ios_base::floatfield | std::ios_base::showpoint |
                                        std::ios_base::showpos | std::ios_base::uppercase;
  // The fast path is taken only if the stream would print in its default style; any other flag,
  // width or locale sends each number through operator<<.
  const bool plain = (log.flags() & shown) == 0 && log.width() == 0 && log.precision() >= 0 &&
                     log.getloc() == std::locale::classic();
  const int precision = static_cast<int>(log.precision());
  std::string text;
  char number[64];
  for (int i = 0; i < site_count; ++i) {
    if (!plain || !std::isfinite(rates[i])) {
      // Text gathered so far goes out first, to keep the numbers in site order.
      log << text << rates[i] << "  ";
      text.clear();
      continue;
    }
    const std::to_chars_result r = std::to_chars(number, number + sizeof number, rates[i],
                                                 std::chars_format::general,
                                                 precision > 0 ? precision : 1);
    text.append(number, r.ptr);
    text += "  ";
  }
  log << text << "\n";
  errno = 0;
  log.flush();
  // Only the shared file's errors are recorded here; a scope's stream belongs to whoever supplied
  // it.
  if (!t_scope && !log && rates_log_error < 0) rates_log_error = errno;
}

int GammaRates::site_for(double u) const {
  if (ascending_) {
    // Finds the first running sum greater than u: with sums 0.5, 0.75, 1 a u of 0.5 gives site 1,
    // as the scan below does. Rounding can leave the last sum below u, in which case the last site
    // is used. Without sites the result is -1.
    const double* hit = std::upper_bound(cumulative_, cumulative_ + site_count, u);
    const int i = static_cast<int>(hit - cumulative_);
    return i < site_count ? i : site_count - 1;
  }
  double running = 0.0;
  for (int i = 0; i < site_count; ++i) {
    running += rates[i];
    if (u < running) return i;
  }
  return site_count - 1;
}
