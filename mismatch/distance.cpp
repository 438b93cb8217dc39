// Distances between sequences for the analysis of molecular variance.
//
// TN93 (Tamura and Nei 1993), in the form of ape's dist.dna: with base
// frequencies pi, gR = pi_A + pi_G, gY = pi_C + pi_T, and for a pair P1, P2
// the proportions of A<->G and C<->T transitions and Q of transversions over
// the L sites where both have a base,
//   k1 = 2 pi_A pi_G / gR,  k2 = 2 pi_C pi_T / gY,
//   k3 = 2 (gR gY - pi_A pi_G gY / gR - pi_C pi_T gR / gY),
//   w1 = 1 - P1 / k1 - Q / (2 gR),  w2 = 1 - P2 / k2 - Q / (2 gY),
//   w3 = 1 - Q / (2 gR gY),
//   d  = -k1 log w1 - k2 log w2 - k3 log w3.

#include "mismatch/distance.h"

#include "common/cpu_count.h"
#include "common/thread_start.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace mismatch {

namespace {

constexpr std::uint8_t kNoData = 0xff;

// The members' rows with every character that is not data (for the options)
// turned into kNoData, and the columns that are not used dropped.
std::vector<std::vector<std::uint8_t>> data_rows(const Alignment& alignment,
                                                 const std::vector<std::size_t>& members,
                                                 const AnalysisOptions& options,
                                                 DistanceKind kind) {
  const bool gap_state = kind == DistanceKind::Differences && options.gaps == GapMode::State;
  std::vector<std::vector<std::uint8_t>> rows;
  rows.reserve(members.size());
  for (std::size_t i : members) {
    std::vector<std::uint8_t> row = alignment.rows[i];
    // A sequence that starts late or ends early was not read there.
    if (gap_state && !options.terminal_gaps_are_states) {
      for (auto it = row.begin(); it != row.end() && *it >= kGap; ++it) *it = kMissing;
      for (auto it = row.rbegin(); it != row.rend() && *it >= kGap; ++it) *it = kMissing;
    }
    for (std::uint8_t& c : row)
      if (!(c <= kT || (c == kGap && gap_state))) c = kNoData;
    rows.push_back(std::move(row));
  }
  if (options.deletion == Deletion::Complete && !rows.empty()) {
    std::vector<bool> keep(alignment.columns(), true);
    for (const auto& row : rows)
      for (std::size_t c = 0; c < row.size(); ++c)
        if (row[c] == kNoData) keep[c] = false;
    for (auto& row : rows) {
      std::size_t k = 0;
      for (std::size_t c = 0; c < row.size(); ++c)
        if (keep[c]) row[k++] = row[c];
      row.resize(k);
    }
  }
  return rows;
}

struct PairCount {
  std::uint32_t sites = 0, differences = 0, purine_transitions = 0, pyrimidine_transitions = 0;
};

PairCount count_pair(const std::uint8_t* a, const std::uint8_t* b, std::size_t columns) {
  std::uint32_t sites = 0, diff = 0, ag = 0, ct = 0;
  for (std::size_t c = 0; c < columns; ++c) {
    const std::uint32_t both = (a[c] != kNoData) & (b[c] != kNoData);
    const std::uint32_t x = a[c] ^ b[c];
    sites += both;
    diff += both & (x != 0);
    // A = 0, C = 1, G = 2, T = 3: a transition differs in the bit of value 2
    // only; the low bit tells purines (0) from pyrimidines (1).
    const std::uint32_t transition = both & (x == 2);
    ag += transition & ((a[c] & 1) == 0);
    ct += transition & ((a[c] & 1) == 1);
  }
  return PairCount{sites, diff, ag, ct};
}

}  // namespace

std::string distance_name(DistanceKind kind) {
  return kind == DistanceKind::Tn93 ? "tn93" : "differences";
}

Distances distance_matrix(const Alignment& alignment, const std::vector<std::size_t>& members,
                          const AnalysisOptions& options, DistanceKind kind) {
  const std::vector<std::vector<std::uint8_t>> rows = data_rows(alignment, members, options, kind);
  const std::size_t n = rows.size();
  const std::size_t columns = rows.empty() ? 0 : rows.front().size();
  Distances out;
  out.matrix.n = n;
  out.matrix.d.assign(n * n, 0.0);

  double k1 = 0, k2 = 0, k3 = 0, gR = 0, gY = 0;
  if (kind == DistanceKind::Tn93) {
    double count[4] = {0, 0, 0, 0};
    for (const auto& row : rows)
      for (std::uint8_t c : row)
        if (c <= kT) count[c] += 1;
    const double total = count[0] + count[1] + count[2] + count[3];
    for (int k = 0; k < 4; ++k) out.base_frequencies[k] = total > 0 ? count[k] / total : 0;
    const double* f = out.base_frequencies;
    gR = f[0] + f[2];
    gY = f[1] + f[3];
    k1 = 2 * f[0] * f[2] / gR;
    k2 = 2 * f[1] * f[3] / gY;
    k3 = 2 * (gR * gY - f[0] * f[2] * gY / gR - f[1] * f[3] * gR / gY);
  }

  // Each pair's distance, or -1 for a pair without a shared site and NaN
  // for an undefined TN93 distance (checked below, outside the threads).
  auto distance = [&](const PairCount& c) {
    if (c.sites == 0) return -1.0;
    if (kind == DistanceKind::Differences) return static_cast<double>(c.differences);
    const double L = c.sites;
    const double p1 = c.purine_transitions / L, p2 = c.pyrimidine_transitions / L;
    const double q = (c.differences - c.purine_transitions - c.pyrimidine_transitions) / L;
    const double w1 = 1 - p1 / k1 - q / (2 * gR);
    const double w2 = 1 - p2 / k2 - q / (2 * gY);
    const double w3 = 1 - q / (2 * gR * gY);
    const double d = -k1 * std::log(w1) - k2 * std::log(w2) - k3 * std::log(w3) + 0.0;
    return std::isfinite(d) ? d : std::numeric_limits<double>::quiet_NaN();
  };
  std::vector<double>& m = out.matrix.d;
  unsigned threads = options.threads != 0 ? options.threads : common::usable_cores();
  if (threads == 0) threads = 1;
  threads = static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(threads, n)));
  std::atomic<std::size_t> next{0};
  auto work = [&]() {
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= n) break;
      for (std::size_t j = i + 1; j < n; ++j)
        m[i * n + j] = distance(count_pair(rows[i].data(), rows[j].data(), columns));
    }
  };
  if (threads == 1) {
    work();
  } else {
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
      if (!thread_start::try_start(pool, work)) break;
    thread_start::record(static_cast<int>(threads),
                         static_cast<int>(std::max<std::size_t>(pool.size(), 1)));
    if (pool.empty()) work();
    for (std::thread& th : pool) th.join();
  }

  auto name = [&](std::size_t k) { return "'" + alignment.names[members[k]] + "'"; };
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j) {
      const double d = m[i * n + j];
      if (d == -1.0)
        throw InputError("sequences " + name(i) + " and " + name(j) +
                         " share no site with data: no distance between them for the AMOVA");
      if (std::isnan(d))
        throw InputError("the TN93 distance between sequences " + name(i) + " and " + name(j) +
                         " is not defined (too many differences for the model, or a base "
                         "missing from the sample)");
      m[j * n + i] = d;
    }
  return out;
}

}  // namespace mismatch
