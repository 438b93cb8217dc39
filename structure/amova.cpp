// AMOVA and pairwise Phi_ST with their permutation tests.
//
// Sums of squares (Excoffier, Smouse and Quattro 1992, eqs. 8-10): with d_ij
// the distance between sequences i and j and S(X) = sum over pairs i < j in
// the set X of d_ij,
//   SSD(total)                        = S(all) / N
//   SSD(within groups)                = sum_g S(g) / n_g
//   SSD(among groups)                 = SSD(total) - SSD(within groups)
// and with regions
//   SSD(among regions)                = SSD(total) - sum_r S(r) / N_r
//   SSD(among groups within regions)  = sum_r S(r) / N_r - SSD(within groups).
// Expected mean squares (their Table 1), G groups, R regions:
//   two levels   E MS(among) = s2_w + n0 s2_a,  n0 = (N - sum_g n_g^2 / N) / (G - 1)
//   three levels E MS(within)            = s2_c
//                E MS(groups in regions) = s2_c + n s2_b
//                E MS(among regions)     = s2_c + n' s2_b + n'' s2_a
//     n   = (N - sum_r sum_{g in r} n_g^2 / N_r) / (G - R)
//     n'  = (sum_r sum_{g in r} n_g^2 / N_r - sum_g n_g^2 / N) / (R - 1)
//     n'' = (N - sum_r N_r^2 / N) / (R - 1)
//   Phi_ST = (s2_a + s2_b) / s2_T, Phi_SC = s2_b / (s2_b + s2_c), Phi_CT = s2_a / s2_T.
//
// A permutation only moves labels: the distances are put once in an order
// where each group's sequences are adjacent (groups of a region adjacent), and
// a permutation is an order of slots; S(g) is then the sum over pairs of the
// slots of g, n_g^2 / 2 additions, and S(r) for all regions together
// sum_r N_r^2 / 2.  Groups permuted among regions need only the sums within
// and between groups, G^2 additions.
//
// Permutations come in blocks of kBlock, each with its own random stream
// seeded from (seed, test, block); the counts are whole numbers added over
// blocks, so the results are the same for any number of threads.

#include "structure/amova.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <numeric>
#include <thread>

#include "common/cpu_count.h"
#include "common/thread_start.h"

namespace structure {

namespace {

constexpr std::size_t kBlock = 128;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// splitmix64 (Steele, Lea and Flood 2014) for seeding, xoshiro256** (Blackman
// and Vigna 2018) for the streams.
std::uint64_t splitmix(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

class Rng {
 public:
  Rng(std::uint64_t seed, std::uint64_t test, std::uint64_t block) {
    std::uint64_t x = seed;
    x = splitmix(x) ^ (test * 0xd1b54a32d192ed03ULL);
    x = splitmix(x) ^ (block * 0x8cb92ba72f3d8dd7ULL);
    for (std::uint64_t& v : s_) v = splitmix(x);
  }
  std::uint64_t next() {
    const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }
  // Uniform on 0 ... range - 1 (Lemire 2019: multiply, reject the short
  // first interval).
  std::size_t below(std::size_t range) {
    const std::uint64_t r = range;
    unsigned __int128 m = static_cast<unsigned __int128>(next()) * r;
    std::uint64_t low = static_cast<std::uint64_t>(m);
    if (low < r) {
      const std::uint64_t threshold = (0 - r) % r;
      while (low < threshold) {
        m = static_cast<unsigned __int128>(next()) * r;
        low = static_cast<std::uint64_t>(m);
      }
    }
    return static_cast<std::size_t>(m >> 64);
  }

 private:
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::uint64_t s_[4];
};

template <class T>
void shuffle(T* first, std::size_t count, Rng& rng) {
  for (std::size_t i = count; i > 1; --i) std::swap(first[i - 1], first[rng.below(i)]);
}

// The sizes and sums one decomposition needs.
struct Sums {
  double total = 0;            // S(all)
  std::vector<double> group;   // S(g), in slot order of the groups
  std::vector<double> region;  // S(r)
};

struct Decomposition {
  double ss[3] = {0, 0, 0};  // top level first
  long df[3] = {0, 0, 0};
  double sigma[3] = {0, 0, 0};
  double coefficient[3] = {0, 0, 0};
  double ss_total = 0, sigma_total = 0;
  double phi_st = 0, phi_sc = 0, phi_ct = 0;
};

struct Shape {
  std::size_t n = 0;
  std::vector<std::size_t> size;       // n_g, slot order
  std::vector<std::size_t> region_of;  // per group (slot order); empty: two levels
  std::size_t regions = 0;
};

Decomposition decompose(const Shape& shape, const Sums& sums) {
  Decomposition d;
  const double n = static_cast<double>(shape.n);
  const std::size_t groups = shape.size.size();
  d.ss_total = sums.total / n;
  double within = 0, sum_sq = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    const double ng = static_cast<double>(shape.size[g]);
    within += sums.group[g] / ng;
    sum_sq += ng * ng;
  }
  if (shape.region_of.empty()) {
    d.df[0] = static_cast<long>(groups) - 1;
    d.df[1] = static_cast<long>(shape.n - groups);
    d.ss[1] = within;
    d.ss[0] = d.ss_total - within;
    const double n0 = (n - sum_sq / n) / static_cast<double>(d.df[0]);
    d.coefficient[0] = n0;
    d.sigma[1] = d.ss[1] / static_cast<double>(d.df[1]);
    d.sigma[0] = (d.ss[0] / static_cast<double>(d.df[0]) - d.sigma[1]) / n0;
    d.sigma_total = d.sigma[0] + d.sigma[1];
    d.phi_st = d.sigma[0] / d.sigma_total;
    return d;
  }
  const std::size_t regions = shape.regions;
  std::vector<double> region_n(regions, 0), region_sq(regions, 0);
  for (std::size_t g = 0; g < groups; ++g) {
    const double ng = static_cast<double>(shape.size[g]);
    region_n[shape.region_of[g]] += ng;
    region_sq[shape.region_of[g]] += ng * ng;
  }
  double within_regions = 0, nested_sq = 0, region_n_sq = 0;
  for (std::size_t r = 0; r < regions; ++r) {
    within_regions += sums.region[r] / region_n[r];
    nested_sq += region_sq[r] / region_n[r];
    region_n_sq += region_n[r] * region_n[r];
  }
  d.df[0] = static_cast<long>(regions) - 1;
  d.df[1] = static_cast<long>(groups - regions);
  d.df[2] = static_cast<long>(shape.n - groups);
  d.ss[0] = d.ss_total - within_regions;
  d.ss[1] = within_regions - within;
  d.ss[2] = within;
  const double c_n = (n - nested_sq) / static_cast<double>(d.df[1]);
  const double c_n1 = (nested_sq - sum_sq / n) / static_cast<double>(d.df[0]);
  const double c_n2 = (n - region_n_sq / n) / static_cast<double>(d.df[0]);
  d.coefficient[0] = c_n;
  d.coefficient[1] = c_n1;
  d.coefficient[2] = c_n2;
  const double ms0 = d.ss[0] / static_cast<double>(d.df[0]);
  const double ms1 = d.ss[1] / static_cast<double>(d.df[1]);
  d.sigma[2] = d.ss[2] / static_cast<double>(d.df[2]);
  d.sigma[1] = (ms1 - d.sigma[2]) / c_n;
  d.sigma[0] = (ms0 - d.sigma[2] - c_n1 * d.sigma[1]) / c_n2;
  d.sigma_total = d.sigma[0] + d.sigma[1] + d.sigma[2];
  d.phi_st = (d.sigma[0] + d.sigma[1]) / d.sigma_total;
  d.phi_sc = d.sigma[1] / (d.sigma[1] + d.sigma[2]);
  d.phi_ct = d.sigma[0] / d.sigma_total;
  return d;
}

// The distances in slot order: groups adjacent, groups of a region adjacent.
struct Layout {
  std::size_t n = 0;
  std::vector<double> m;                  // n x n in slot order
  std::vector<std::size_t> start;         // group g's slots: start[g] ... start[g + 1] - 1
  std::vector<std::size_t> group_index;   // slot-order group -> the caller's group
  std::vector<std::size_t> region_start;  // region r's groups (slot order), three levels
  Shape shape;
};

Layout make_layout(const DistanceMatrix& dm, const Design& design) {
  Layout l;
  l.n = dm.n;
  const bool three = !design.region_of_group.empty();
  std::vector<std::size_t> order(design.groups);
  std::iota(order.begin(), order.end(), 0);
  if (three)
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return design.region_of_group[a] < design.region_of_group[b];
    });
  l.group_index = order;
  std::vector<std::size_t> slot_group(design.groups);
  for (std::size_t k = 0; k < order.size(); ++k) slot_group[order[k]] = k;
  std::vector<std::vector<std::size_t>> members(design.groups);
  for (std::size_t i = 0; i < dm.n; ++i) members[slot_group[design.group_of[i]]].push_back(i);
  std::vector<std::size_t> seq;  // slot -> sequence
  l.start.push_back(0);
  for (const auto& g : members) {
    seq.insert(seq.end(), g.begin(), g.end());
    l.start.push_back(seq.size());
    l.shape.size.push_back(g.size());
  }
  l.shape.n = dm.n;
  l.m.resize(dm.n * dm.n);
  for (std::size_t a = 0; a < dm.n; ++a)
    for (std::size_t b = 0; b < dm.n; ++b) l.m[a * dm.n + b] = dm.at(seq[a], seq[b]);
  if (three) {
    l.shape.regions = design.regions;
    for (std::size_t k = 0; k < order.size(); ++k)
      l.shape.region_of.push_back(design.region_of_group[order[k]]);
    l.region_start.assign(design.regions + 1, 0);
    for (std::size_t k = 0; k < order.size(); ++k) ++l.region_start[l.shape.region_of[k] + 1];
    for (std::size_t r = 0; r < design.regions; ++r) l.region_start[r + 1] += l.region_start[r];
  }
  return l;
}

// S over pairs of the slots first ... last - 1 (p: slot -> matrix row).
inline double pair_sum(const double* m, std::size_t n, const std::size_t* p, std::size_t first,
                       std::size_t last) {
  double s = 0;
  for (std::size_t a = first; a + 1 < last; ++a) {
    const double* row = m + p[a] * n;
    double r = 0;
    for (std::size_t b = a + 1; b < last; ++b) r += row[p[b]];
    s += r;
  }
  return s;
}

void group_sums(const Layout& l, const std::size_t* p, std::vector<double>& out) {
  for (std::size_t g = 0; g + 1 < l.start.size(); ++g)
    out[g] = pair_sum(l.m.data(), l.n, p, l.start[g], l.start[g + 1]);
}

// S(g) and S(r) in one pass over the pairs within regions.
void group_and_region_sums(const Layout& l, const std::size_t* p, std::vector<double>& group,
                           std::vector<double>& region) {
  const std::size_t n = l.n;
  for (std::size_t r = 0; r + 1 < l.region_start.size(); ++r) {
    const std::size_t g0 = l.region_start[r], g1 = l.region_start[r + 1];
    const std::size_t end = l.start[g1];
    double sr = 0;
    for (std::size_t g = g0; g < g1; ++g) {
      const std::size_t gend = l.start[g + 1];
      double sg = 0, across = 0;
      for (std::size_t a = l.start[g]; a < gend; ++a) {
        const double* row = l.m.data() + p[a] * n;
        double x = 0, y = 0;
        for (std::size_t b = a + 1; b < gend; ++b) x += row[p[b]];
        for (std::size_t b = gend; b < end; ++b) y += row[p[b]];
        sg += x;
        across += y;
      }
      group[g] = sg;
      sr += sg + across;
    }
    region[r] = sr;
  }
}

bool at_least(double x, double observed, double tolerance) { return x >= observed - tolerance; }
bool at_most(double x, double observed, double tolerance) { return x <= observed + tolerance; }

// Runs items 0 ... items - 1 on the threads; work(item) must only write its
// own item's results.
template <class Work>
void run_items(std::size_t items, unsigned threads, Work work) {
  unsigned t = threads != 0 ? threads : common::usable_cores();
  if (t == 0) t = 1;
  if (items < t) t = static_cast<unsigned>(std::max<std::size_t>(items, 1));
  std::atomic<std::size_t> next{0};
  auto loop = [&]() {
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= items) break;
      work(i);
    }
  };
  if (t == 1) {
    loop();
    return;
  }
  // A thread the system refuses only makes the pool smaller: items are
  // handed out one by one and seeded on their own.
  std::vector<std::thread> pool;
  for (unsigned k = 0; k < t; ++k)
    if (!thread_start::try_start(pool, loop)) break;
  thread_start::record(static_cast<int>(t), static_cast<int>(std::max<std::size_t>(pool.size(), 1)));
  if (pool.empty()) loop();
  for (std::thread& th : pool) th.join();
}

double p_value(std::size_t count, std::size_t permutations, double observed) {
  if (permutations == 0 || !std::isfinite(observed)) return kNaN;
  return static_cast<double>(1 + count) / static_cast<double>(permutations + 1);
}

std::size_t blocks_of(std::size_t permutations) { return (permutations + kBlock - 1) / kBlock; }

std::size_t block_size(std::size_t permutations, std::size_t block) {
  return std::min(kBlock, permutations - block * kBlock);
}

// Tests: what each one permutes.
enum Test : std::uint64_t { kAll = 1, kWithinRegions = 2, kAmongRegions = 3, kPairBase = 16 };

std::string check_design(const DistanceMatrix& dm, const Design& design) {
  if (dm.d.size() != dm.n * dm.n || design.group_of.size() != dm.n)
    return "the distances and the groups do not describe the same sequences";
  std::vector<std::size_t> count(design.groups, 0);
  for (std::size_t g : design.group_of) {
    if (g >= design.groups) return "a sequence has no group";
    ++count[g];
  }
  for (std::size_t c : count)
    if (c == 0) return "a group has no sequence";
  for (double x : dm.d)
    if (!std::isfinite(x)) return "a distance is not a finite number";
  if (!design.region_of_group.empty()) {
    if (design.region_of_group.size() != design.groups) return "a group has no region";
    std::vector<std::size_t> per_region(design.regions, 0);
    for (std::size_t r : design.region_of_group) {
      if (r >= design.regions) return "a group has no region";
      ++per_region[r];
    }
    for (std::size_t c : per_region)
      if (c == 0) return "a region has no group";
  }
  return "";
}

// A result refused for why (an input the analysis cannot use).
template <typename Result>
Result refused(Result& result, const std::string& why) {
  result.error = status::failure(status_kind::bad_input, why);
  return result;
}

}  // namespace

AmovaResult amova(const DistanceMatrix& dm, const Design& design,
                  const PermutationSettings& settings) {
  AmovaResult result;
  const std::string design_fault = check_design(dm, design);
  if (!design_fault.empty()) return refused(result, design_fault);
  const bool three = !design.region_of_group.empty();
  result.levels = three ? 3 : 2;
  if (design.groups < 2) {
    return refused(result, "the AMOVA needs two groups or more");
  }
  if (dm.n <= design.groups) {
    return refused(result,
                   "the AMOVA needs more sequences than groups (no variation within groups)");
  }
  if (three && design.regions < 2) {
    return refused(result, "the three-level AMOVA needs two regions or more");
  }
  if (three && design.groups <= design.regions) {
    return refused(result,
                   "the three-level AMOVA needs more groups than regions (no variation among "
                   "groups within regions)");
  }

  const Layout l = make_layout(dm, design);
  const std::size_t n = l.n, groups = design.groups;
  std::vector<std::size_t> identity(n);
  std::iota(identity.begin(), identity.end(), 0);
  Sums observed;
  observed.total = pair_sum(l.m.data(), n, identity.data(), 0, n);
  observed.group.assign(groups, 0);
  if (three) {
    observed.region.assign(design.regions, 0);
    group_and_region_sums(l, identity.data(), observed.group, observed.region);
  } else {
    group_sums(l, identity.data(), observed.group);
  }
  const Decomposition obs = decompose(l.shape, observed);
  const double sigma_tol = 1e-10 * (std::fabs(obs.ss_total) / static_cast<double>(n) + 1e-300);
  const double phi_tol = 1e-10;

  // Counts per test: [0] the component, [1] the Phi, [2] (two levels) the
  // within component.
  const std::size_t perms = settings.permutations;
  const std::size_t blocks = blocks_of(perms);
  const std::vector<std::uint64_t> tests =
      three ? std::vector<std::uint64_t>{kAll, kWithinRegions, kAmongRegions}
            : std::vector<std::uint64_t>{kAll};
  std::vector<std::array<std::size_t, 3>> counts(tests.size() * blocks, {0, 0, 0});

  // Sums within and between groups, for groups permuted among regions.
  std::vector<double> between;
  if (three) {
    between.assign(groups * groups, 0);
    for (std::size_t g = 0; g < groups; ++g)
      for (std::size_t h = g + 1; h < groups; ++h) {
        double s = 0;
        for (std::size_t a = l.start[g]; a < l.start[g + 1]; ++a)
          for (std::size_t b = l.start[h]; b < l.start[h + 1]; ++b) s += l.m[a * n + b];
        between[g * groups + h] = s;
      }
  }

  run_items(tests.size() * blocks, settings.threads, [&](std::size_t item) {
    const std::size_t t = item / blocks, block = item % blocks;
    Rng rng(settings.seed, tests[t], block);
    std::array<std::size_t, 3>& c = counts[item];
    Sums s;
    s.total = observed.total;
    s.group.assign(groups, 0);
    s.region = observed.region;
    std::vector<std::size_t> p = identity;
    Shape shape = l.shape;
    for (std::size_t k = 0; k < block_size(perms, block); ++k) {
      if (tests[t] == kAll) {
        shuffle(p.data(), n, rng);
        if (three)
          group_and_region_sums(l, p.data(), s.group, s.region);
        else
          group_sums(l, p.data(), s.group);
        const Decomposition d = decompose(shape, s);
        if (three) {
          c[0] += at_most(d.sigma[2], obs.sigma[2], sigma_tol);
          c[1] += at_least(d.phi_st, obs.phi_st, phi_tol);
        } else {
          c[0] += at_least(d.sigma[0], obs.sigma[0], sigma_tol);
          c[1] += at_least(d.phi_st, obs.phi_st, phi_tol);
          c[2] += at_most(d.sigma[1], obs.sigma[1], sigma_tol);
        }
      } else if (tests[t] == kWithinRegions) {
        for (std::size_t r = 0; r < design.regions; ++r) {
          const std::size_t first = l.start[l.region_start[r]];
          const std::size_t last = l.start[l.region_start[r + 1]];
          shuffle(p.data() + first, last - first, rng);
        }
        group_sums(l, p.data(), s.group);
        const Decomposition d = decompose(shape, s);
        c[0] += at_least(d.sigma[1], obs.sigma[1], sigma_tol);
        c[1] += at_least(d.phi_sc, obs.phi_sc, phi_tol);
      } else {
        shuffle(shape.region_of.data(), groups, rng);
        s.group = observed.group;
        std::fill(s.region.begin(), s.region.end(), 0.0);
        for (std::size_t g = 0; g < groups; ++g) {
          s.region[shape.region_of[g]] += observed.group[g];
          for (std::size_t h = g + 1; h < groups; ++h)
            if (shape.region_of[g] == shape.region_of[h])
              s.region[shape.region_of[g]] += between[g * groups + h];
        }
        const Decomposition d = decompose(shape, s);
        c[0] += at_least(d.sigma[0], obs.sigma[0], sigma_tol);
        c[1] += at_least(d.phi_ct, obs.phi_ct, phi_tol);
      }
    }
  });
  auto total_count = [&](std::size_t t, std::size_t which) {
    std::size_t sum = 0;
    for (std::size_t b = 0; b < blocks; ++b) sum += counts[t * blocks + b][which];
    return sum;
  };

  result.permutations = perms;
  result.sigma2_total = obs.sigma_total;
  auto row = [&](const std::string& source, int k) {
    Component c;
    c.source = source;
    c.df = obs.df[k];
    c.ss = obs.ss[k];
    c.ms = obs.ss[k] / static_cast<double>(obs.df[k]);
    c.sigma2 = obs.sigma[k];
    c.percent = 100.0 * obs.sigma[k] / obs.sigma_total;
    c.sigma2_p = kNaN;
    c.phi = c.phi_p = kNaN;
    return c;
  };
  if (three) {
    Component a = row("among regions", 0), b = row("among groups within regions", 1),
              w = row("within groups", 2);
    a.sigma2_p = p_value(total_count(2, 0), perms, obs.sigma[0]);
    a.phi_name = "Phi_CT";
    a.phi = obs.phi_ct;
    a.phi_p = p_value(total_count(2, 1), perms, obs.phi_ct);
    b.sigma2_p = p_value(total_count(1, 0), perms, obs.sigma[1]);
    b.phi_name = "Phi_SC";
    b.phi = obs.phi_sc;
    b.phi_p = p_value(total_count(1, 1), perms, obs.phi_sc);
    w.sigma2_p = p_value(total_count(0, 0), perms, obs.sigma[2]);
    w.phi_name = "Phi_ST";
    w.phi = obs.phi_st;
    w.phi_p = p_value(total_count(0, 1), perms, obs.phi_st);
    result.rows = {a, b, w};
    result.coefficients = {obs.coefficient[0], obs.coefficient[1], obs.coefficient[2]};
    result.permutation_notes = {
        "within groups and Phi_ST: sequences permuted among all groups",
        "among groups within regions and Phi_SC: sequences permuted among the groups of their "
        "region",
        "among regions and Phi_CT: whole groups permuted among regions"};
  } else {
    Component a = row("among groups", 0), w = row("within groups", 1);
    a.sigma2_p = p_value(total_count(0, 0), perms, obs.sigma[0]);
    a.phi_name = "Phi_ST";
    a.phi = obs.phi_st;
    a.phi_p = p_value(total_count(0, 1), perms, obs.phi_st);
    w.sigma2_p = p_value(total_count(0, 2), perms, obs.sigma[1]);
    result.rows = {a, w};
    result.coefficients = {obs.coefficient[0]};
    result.permutation_notes = {"sequences permuted among groups"};
  }
  Component total;
  total.source = "total";
  total.df = static_cast<long>(n) - 1;
  total.ss = obs.ss_total;
  total.ms = obs.ss_total / static_cast<double>(total.df);
  total.sigma2 = obs.sigma_total;
  total.percent = 100.0;
  total.sigma2_p = total.phi = total.phi_p = kNaN;
  result.rows.push_back(total);
  return result;
}

PairwiseResult pairwise(const DistanceMatrix& dm, const Design& design,
                        const PermutationSettings& settings) {
  PairwiseResult result;
  const std::string design_fault = check_design(dm, design);
  if (!design_fault.empty()) return refused(result, design_fault);
  const std::size_t groups = design.groups;
  if (groups < 2) {
    return refused(result, "pairwise Phi_ST needs two groups or more");
  }
  std::vector<std::vector<std::size_t>> members(groups);
  for (std::size_t i = 0; i < dm.n; ++i) members[design.group_of[i]].push_back(i);
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  for (std::size_t a = 0; a < groups; ++a)
    for (std::size_t b = a + 1; b < groups; ++b) pairs.emplace_back(a, b);

  // The two-group analysis of each pair, observed.
  struct Pair {
    std::vector<double> m;  // (na + nb)^2, group a's slots first
    std::size_t na = 0, nb = 0;
    Shape shape;
    Sums sums;
    Decomposition obs;
  };
  auto make_pair = [&](std::size_t a, std::size_t b) {
    Pair q;
    q.na = members[a].size();
    q.nb = members[b].size();
    std::vector<std::size_t> seq = members[a];
    seq.insert(seq.end(), members[b].begin(), members[b].end());
    const std::size_t m = seq.size();
    q.m.resize(m * m);
    for (std::size_t i = 0; i < m; ++i)
      for (std::size_t j = 0; j < m; ++j) q.m[i * m + j] = dm.at(seq[i], seq[j]);
    q.shape.n = m;
    q.shape.size = {q.na, q.nb};
    std::vector<std::size_t> id(m);
    std::iota(id.begin(), id.end(), 0);
    q.sums.total = pair_sum(q.m.data(), m, id.data(), 0, m);
    q.sums.group = {pair_sum(q.m.data(), m, id.data(), 0, q.na),
                    pair_sum(q.m.data(), m, id.data(), q.na, m)};
    q.obs = decompose(q.shape, q.sums);
    return q;
  };

  const std::size_t perms = settings.permutations;
  const std::size_t blocks = blocks_of(perms);
  std::vector<std::size_t> counts(pairs.size() * blocks, 0);
  std::vector<PairResult> out(pairs.size());
  // Item k * (blocks + 1): the pair's observed values; the others its blocks.
  run_items(pairs.size() * (blocks + 1), settings.threads, [&](std::size_t item) {
    const std::size_t k = item / (blocks + 1), part = item % (blocks + 1);
    const Pair q = make_pair(pairs[k].first, pairs[k].second);
    const std::size_t m = q.na + q.nb;
    const bool defined = m > 2 && std::isfinite(q.obs.phi_st);
    if (part == 0) {
      PairResult& r = out[k];
      r.a = pairs[k].first;
      r.b = pairs[k].second;
      r.phi_st = defined ? q.obs.phi_st : kNaN;
      const double na = static_cast<double>(q.na), nb = static_cast<double>(q.nb);
      r.mean_between = (q.sums.total - q.sums.group[0] - q.sums.group[1]) / (na * nb);
      r.mean_within_a = q.na > 1 ? q.sums.group[0] / (na * (na - 1) / 2) : kNaN;
      r.mean_within_b = q.nb > 1 ? q.sums.group[1] / (nb * (nb - 1) / 2) : kNaN;
      r.corrected = r.mean_between - (r.mean_within_a + r.mean_within_b) / 2;
      return;
    }
    if (!defined) return;
    const std::size_t block = part - 1;
    Rng rng(settings.seed, kPairBase + k, block);
    std::vector<std::size_t> p(m);
    std::iota(p.begin(), p.end(), 0);
    Sums s = q.sums;
    const double tol = 1e-10;
    std::size_t c = 0;
    for (std::size_t i = 0; i < block_size(perms, block); ++i) {
      shuffle(p.data(), m, rng);
      s.group[0] = pair_sum(q.m.data(), m, p.data(), 0, q.na);
      s.group[1] = pair_sum(q.m.data(), m, p.data(), q.na, m);
      c += at_least(decompose(q.shape, s).phi_st, q.obs.phi_st, tol);
    }
    counts[k * blocks + block] = c;
  });
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    std::size_t c = 0;
    for (std::size_t b = 0; b < blocks; ++b) c += counts[k * blocks + b];
    out[k].p_value = p_value(c, perms, out[k].phi_st);
  }
  result.pairs = out;
  result.permutations = perms;
  return result;
}

}  // namespace structure
