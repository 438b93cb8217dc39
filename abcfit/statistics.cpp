// The statistics of a sample: one pass over its cells gives a summary (the
// mismatch distribution, the sites, the haplotypes, the neutrality tests),
// and each statistic is one line of the table below, read from it.
//
// Pairwise differences over packed columns (as mismatch counts them): for
// each sequence and 64-column word of the segregating columns, a mask of
// the columns with data, then one bit plane per state (A, C, G, T, gap):
//   shared = data_a & data_b,  same = OR_s (s_a & s_b),
//   differences += popcount(shared ^ same).

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "abcfit/abcfit.h"

namespace abcfit {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double class_share(const Summary& s, std::size_t k) {
  if (s.pairs == 0) return kNaN;
  return k < s.distribution.size() ? static_cast<double>(s.distribution[k]) / s.pairs : 0.0;
}

// Harpending (1994): r = sum_{i=1}^{d+1} (x_i - x_{i-1})^2, x_i the share of
// pairs differing at i sites, d the largest difference (x_{d+1} = 0).
double raggedness(const Summary& s) {
  if (s.pairs == 0) return kNaN;
  double r = 0, previous = class_share(s, 0);
  for (std::size_t i = 1; i <= s.distribution.size(); ++i) {
    const double x = class_share(s, i);
    r += (x - previous) * (x - previous);
    previous = x;
  }
  return r;
}

double nan_if_no_pairs(const Summary& s, double v) { return s.pairs == 0 ? kNaN : v; }

// Fs is +infinity for a single haplotype: held at a large finite value so
// that distances stay defined (any value above every simulated one will do).
double bounded_fs(const Summary& s) {
  const double f = s.tests.fu_fs;
  if (std::isnan(f)) return kNaN;
  return std::max(-1000.0, std::min(f, 100.0));
}

// Adding a statistic is one line here (and one in docs/abcfit.md).
const std::vector<Statistic> kStatistics = {
    {"mean", "mean number of pairwise differences",
     [](const Summary& s) { return nan_if_no_pairs(s, s.mean); }},
    {"variance", "variance of the mismatch distribution",
     [](const Summary& s) { return nan_if_no_pairs(s, s.variance); }},
    {"p0", "share of pairs with no difference", [](const Summary& s) { return class_share(s, 0); }},
    {"p1", "share of pairs differing at one site",
     [](const Summary& s) { return class_share(s, 1); }},
    {"p2", "share of pairs differing at two sites",
     [](const Summary& s) { return class_share(s, 2); }},
    {"raggedness", "raggedness index r (Harpending 1994)", raggedness},
    {"S", "segregating sites", [](const Summary& s) { return double(s.segregating); }},
    {"haplotypes", "number of haplotypes", [](const Summary& s) { return double(s.haplotypes); }},
    {"H", "haplotype diversity (Nei 1987)",
     [](const Summary& s) { return s.n < 2 ? kNaN : s.haplotype_diversity; }},
    {"singletons", "sites where one sequence alone carries a state (complete columns)",
     [](const Summary& s) { return double(s.tests.singletons); }},
    {"tajima_d", "Tajima's D (complete columns)", [](const Summary& s) { return s.tests.tajima_d; }},
    {"fu_fs", "Fu's Fs (complete columns; held within -1000 ... 100)", bounded_fs},
    {"r2", "Ramos-Onsins and Rozas R2 (complete columns)",
     [](const Summary& s) { return s.tests.r2; }},
    {"fu_li_d", "Fu and Li's D* (complete columns)",
     [](const Summary& s) { return s.tests.fu_li_d_star; }},
    {"fu_li_f", "Fu and Li's F* (complete columns)",
     [](const Summary& s) { return s.tests.fu_li_f_star; }},
};

}  // namespace

const std::vector<Statistic>& statistics() { return kStatistics; }

int statistic_index(const std::string& name) {
  for (std::size_t i = 0; i < kStatistics.size(); ++i)
    if (name == kStatistics[i].name) return static_cast<int>(i);
  return -1;
}

Summary summarise(const Matrix& m, Deletion deletion, const neutrality::EwensTable& table) {
  Summary s;
  const std::size_t n = m.n, C = m.columns;
  s.n = n;
  s.tests.tajima_d = s.tests.fu_fs = s.tests.fu_li_d_star = s.tests.fu_li_f_star = s.tests.r2 = kNaN;
  if (n == 0) return s;

  // Per column: the sequences with each code.
  std::vector<std::size_t> used, segregating;
  neutrality::Sites sites;
  sites.n = n;
  sites.singletons_of.assign(n, 0);
  std::vector<std::size_t> test_segregating;
  for (std::size_t c = 0; c < C; ++c) {
    std::size_t count[6] = {0, 0, 0, 0, 0, 0};
    for (std::size_t i = 0; i < n; ++i) ++count[m.cells[i * C + c]];
    const std::size_t with_data = n - count[kMissing];
    const bool keep = deletion == Deletion::Complete ? with_data == n : with_data >= 2;
    int states = 0;
    for (int k = 0; k < 5; ++k) states += count[k] > 0;
    if (keep) {
      used.push_back(c);
      if (states >= 2) segregating.push_back(c);
    }
    if (with_data == n && states == 2) {
      test_segregating.push_back(c);
      std::uint8_t first = 0;
      while (count[first] == 0) ++first;
      sites.carriers.push_back(static_cast<std::uint32_t>(count[first]));
      for (std::size_t i = 0; i < n; ++i)
        if (count[m.cells[i * C + c]] == 1) {
          ++sites.singletons_of[i];
          break;  // two states, n >= 3: one sequence at most
        }
    }
  }
  s.segregating = segregating.size();

  // Haplotypes over the segregating complete columns, for the tests.
  auto count_haplotypes = [&](const std::vector<std::size_t>& cols, std::vector<std::size_t>* sizes) {
    std::vector<std::uint8_t> keys(n * cols.size());
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t k = 0; k < cols.size(); ++k) keys[i * cols.size() + k] = m.cells[i * C + cols[k]];
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    const std::size_t w = cols.size();
    auto row = [&](std::size_t i) { return keys.data() + i * w; };
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return w > 0 && std::memcmp(row(a), row(b), w) < 0;
    });
    std::size_t distinct = 0, run = 0;
    for (std::size_t k = 0; k < n; ++k) {
      if (k > 0 && (w == 0 || std::memcmp(row(order[k - 1]), row(order[k]), w) == 0)) {
        ++run;
        continue;
      }
      if (k > 0 && sizes) sizes->push_back(run);
      ++distinct;
      run = 1;
    }
    if (sizes) sizes->push_back(run);
    return distinct;
  };
  sites.haplotypes = count_haplotypes(test_segregating, nullptr);
  s.test_haplotypes = sites.haplotypes;
  s.tests = neutrality::compute_tests(sites, table);

  // The mismatch distribution over the segregating used columns; a pair
  // that shares no used column at all is left out.
  const std::size_t words = (segregating.size() + 63) / 64;
  constexpr std::size_t kStride = 6;  // data mask, A, C, G, T, gap
  std::vector<std::uint64_t> bits(n * words * kStride, 0);
  for (std::size_t k = 0; k < segregating.size(); ++k) {
    const std::size_t c = segregating[k], w = k / 64;
    const std::uint64_t bit = std::uint64_t{1} << (k % 64);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t code = m.cells[i * C + c];
      if (code == kMissing) continue;
      std::uint64_t* b = bits.data() + (i * words + w) * kStride;
      b[0] |= bit;
      b[1 + code] |= bit;
    }
  }
  // Haplotypes over the used columns, a missing cell matching any base (as
  // mismatch counts them): the rows with data at every used column by
  // identity, in sample order; then the others, fewest missing cells first,
  // each joining the compatible haplotype (equal wherever both have data)
  // with the most members (ties: the first), or founding one; a
  // haplotype's profile takes a member's base where it had none.  Only the
  // segregating columns can make rows incompatible.
  {
    std::vector<std::size_t> missing(n, 0);
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t c : used) missing[i] += m.cells[i * C + c] == kMissing;
    std::vector<std::uint64_t> profile;  // per haplotype: words x kStride
    std::vector<std::size_t> size;
    auto compatible = [&](const std::uint64_t* a, const std::uint64_t* b) {
      for (std::size_t w = 0; w < words; ++w, a += kStride, b += kStride) {
        const std::uint64_t both = a[0] & b[0];
        const std::uint64_t same = (a[1] & b[1]) | (a[2] & b[2]) | (a[3] & b[3]) | (a[4] & b[4]) | (a[5] & b[5]);
        if (both & ~same) return false;
      }
      return true;
    };
    auto found = [&](std::size_t i) {
      const std::uint64_t* row = bits.data() + i * words * kStride;
      profile.insert(profile.end(), row, row + words * kStride);
      size.push_back(1);
    };
    for (std::size_t i = 0; i < n; ++i) {
      if (missing[i]) continue;
      const std::uint64_t* row = bits.data() + i * words * kStride;
      std::size_t h = 0;
      while (h < size.size() && !compatible(row, profile.data() + h * words * kStride)) ++h;
      if (h == size.size()) found(i);
      else ++size[h];
    }
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < n; ++i)
      if (missing[i]) order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return missing[a] < missing[b]; });
    for (std::size_t i : order) {
      const std::uint64_t* row = bits.data() + i * words * kStride;
      std::size_t best = size.size();
      for (std::size_t h = 0; h < size.size(); ++h)
        if (compatible(row, profile.data() + h * words * kStride) && (best == size.size() || size[h] > size[best]))
          best = h;
      if (best == size.size()) {
        found(i);
        continue;
      }
      ++size[best];
      std::uint64_t* p = profile.data() + best * words * kStride;
      for (std::size_t w = 0; w < words; ++w) {
        const std::uint64_t fill = row[w * kStride] & ~p[w * kStride];
        for (std::size_t k = 0; k < kStride; ++k) p[w * kStride + k] |= row[w * kStride + k] & fill;
      }
    }
    s.haplotypes = size.size();
    s.haplotype_diversity = neutrality::haplotype_diversity(size).value;
  }

  // Whether each pair shares a used column: only asked for pairs that
  // share no segregating one, which complete data never has.
  bool all_share = m.omitted_complete > 0;
  if (!all_share)
    for (std::size_t c : used) {
      bool complete = true;
      for (std::size_t i = 0; i < n && complete; ++i) complete = m.cells[i * C + c] != kMissing;
      if (complete) {
        all_share = true;
        break;
      }
    }
  auto share_a_column = [&](std::size_t a, std::size_t b) {
    for (std::size_t c : used)
      if (m.cells[a * C + c] != kMissing && m.cells[b * C + c] != kMissing) return true;
    return false;
  };
  std::vector<std::uint64_t> histogram(segregating.size() + 1, 0);
  for (std::size_t a = 0; a < n; ++a) {
    const std::uint64_t* ra = bits.data() + a * words * kStride;
    for (std::size_t b = a + 1; b < n; ++b) {
      const std::uint64_t* rb = bits.data() + b * words * kStride;
      std::uint64_t diff = 0, shared = 0;
      for (std::size_t w = 0; w < words; ++w) {
        const std::uint64_t* x = ra + w * kStride;
        const std::uint64_t* y = rb + w * kStride;
        const std::uint64_t both = x[0] & y[0];
        const std::uint64_t same =
            (x[1] & y[1]) | (x[2] & y[2]) | (x[3] & y[3]) | (x[4] & y[4]) | (x[5] & y[5]);
        shared |= both;
        diff += static_cast<std::uint64_t>(__builtin_popcountll(both ^ same));
      }
      if (shared == 0 && !all_share && !share_a_column(a, b)) continue;
      ++histogram[diff];
    }
  }
  while (histogram.size() > 1 && histogram.back() == 0) histogram.pop_back();
  s.distribution = histogram;
  double sum = 0, sum2 = 0;
  for (std::size_t k = 0; k < histogram.size(); ++k) {
    s.pairs += histogram[k];
    sum += static_cast<double>(k) * histogram[k];
  }
  if (s.pairs > 0) {
    s.mean = sum / s.pairs;
    for (std::size_t k = 0; k < histogram.size(); ++k)
      sum2 += (k - s.mean) * (k - s.mean) * histogram[k];
    s.variance = sum2 / s.pairs;
  }
  return s;
}

std::vector<double> statistic_values(const Summary& s) {
  std::vector<double> v;
  v.reserve(kStatistics.size());
  for (const Statistic& st : kStatistics) v.push_back(st.value(s));
  return v;
}

std::vector<double> sample_statistics(const Matrix& sample, Deletion deletion,
                                      const neutrality::EwensTable& table) {
  return statistic_values(summarise(sample, deletion, table));
}

}  // namespace abcfit
