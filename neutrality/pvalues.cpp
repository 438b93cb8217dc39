// P-values of the neutrality tests from coalescent simulations, on every core.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

#include "common/cpu_count.h"
#include "neutrality/neutrality.h"
#include "common/thread_start.h"

namespace neutrality {

namespace {

// The stream of the P-value simulations (others may come).
constexpr std::uint64_t kStreamFixedS = 1;

struct Counts {
  std::size_t d = 0, fs = 0, d_star = 0, f_star = 0, r2 = 0;
};

// False when either side is NaN, so a replicate whose statistic cannot be computed adds nothing to
// the count but still stands in the denominator.
bool at_most(double simulated, double observed) { return simulated <= observed; }

}  // namespace

PValues coalescent_p_values(const Sites& observed, const Tests& tests, const EwensTable& table,
                            const PValueSettings& settings) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  PValues p;
  p.simulations = settings.simulations;
  p.tajima_d = p.fu_fs = p.fu_li_d_star = p.fu_li_f_star = p.r2 = kNaN;
  const std::size_t n = observed.n;
  const std::size_t reps = settings.simulations;
  if (table.n() != n) throw std::invalid_argument("coalescent_p_values: table for another sample size");
  if (n < 4 || reps == 0 || tests.segregating == 0) return p;
  // With an observed Fs that is infinite or NaN, the replicates skip the Ewens tails: their Fs
  // stays NaN, its count 0 and the P-value NaN.
  const bool want_fs = std::isfinite(tests.fu_fs);

  unsigned threads = settings.threads != 0 ? settings.threads : common::usable_cores();
  if (threads == 0) threads = 1;
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, reps));
  // Whole counts are added: the order in which threads finish cannot change them.
  std::vector<Counts> per_thread(threads);
  std::atomic<std::size_t> next{0};
  constexpr std::size_t kChunk = 16;
  // Each thread claims 16 replicates at a time and writes only to its own slot, so the counts need
  // no lock. With 100 replicates the seventh claim starts at 96 and is cut to 96 ... 99; the next
  // starts at 112 and ends the loop.
  auto work = [&](unsigned w) {
    Counts& c = per_thread[w];
    for (;;) {
      const std::size_t first = next.fetch_add(kChunk);
      if (first >= reps) break;
      const std::size_t last = std::min(reps, first + kChunk);
      for (std::size_t r = first; r < last; ++r) {
        // Seeded from r and not from the thread, so a replicate has the same draws whichever
        // thread claims it.
        Rng rng = replicate_rng(settings.seed, kStreamFixedS, r);
        const Sites sim = simulate_fixed_s(n, tests.segregating, rng);
        const Tests t = want_fs ? compute_tests(sim, table) : compute_tests_without_fs(sim, table);
        c.d += at_most(t.tajima_d, tests.tajima_d);
        c.d_star += at_most(t.fu_li_d_star, tests.fu_li_d_star);
        c.f_star += at_most(t.fu_li_f_star, tests.fu_li_f_star);
        c.r2 += at_most(t.r2, tests.r2);
        c.fs += at_most(t.fu_fs, tests.fu_fs);
      }
    }
  };
  if (threads == 1) {
    work(0);
  } else {
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < threads; ++w)
      if (!thread_start::try_start(pool, work, w)) break;
    thread_start::record(static_cast<int>(threads), static_cast<int>(std::max<std::size_t>(pool.size(), 1)));
    // Chunks are not tied to a thread, so the threads that did start work through all replicates;
    // when none did, the caller does so alone.
    if (pool.empty()) work(0);
    for (std::thread& t : pool) t.join();
  }
  Counts total;
  for (const Counts& c : per_thread) {
    total.d += c.d;
    total.fs += c.fs;
    total.d_star += c.d_star;
    total.f_star += c.f_star;
    total.r2 += c.r2;
  }
  const double denom = static_cast<double>(reps);
  // A NaN observed value leaves a count of 0, which without this check would pass for a P-value of
  // 0. Otherwise 30 of 1000 replicates at or below the observed value give 0.03.
  if (!std::isnan(tests.tajima_d)) p.tajima_d = static_cast<double>(total.d) / denom;
  if (!std::isnan(tests.fu_li_d_star)) p.fu_li_d_star = static_cast<double>(total.d_star) / denom;
  if (!std::isnan(tests.fu_li_f_star)) p.fu_li_f_star = static_cast<double>(total.f_star) / denom;
  if (!std::isnan(tests.r2)) p.r2 = static_cast<double>(total.r2) / denom;
  if (want_fs) p.fu_fs = static_cast<double>(total.fs) / denom;
  return p;
}

}  // namespace neutrality
