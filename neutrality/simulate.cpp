// Samples under the standard neutral model: Kingman's coalescent for n
// sequences, mutations on its branches under infinite sites.

#include <algorithm>
#include <cmath>

#include "neutrality/neutrality.h"

namespace neutrality {

namespace {

std::uint64_t splitmix64(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// Uniform index in 0 ... count-1 (count well below 2^32: the bias of the
// multiply-shift is below 2^-32).
std::size_t below(Rng& rng, std::size_t count) {
  return static_cast<std::size_t>((rng.next() >> 32) * static_cast<std::uint64_t>(count) >> 32);
}

// The genealogy: leaves 0 ... n-1, internal nodes n ... 2n-2 in the order
// they are made (a parent always after its children), the root last.
struct Tree {
  std::size_t n = 0;
  std::vector<std::size_t> parent;    // root: itself
  std::vector<std::size_t> child1, child2;
  std::vector<double> time;           // of the node (leaves 0)
  std::vector<std::uint32_t> leaves;  // under the node
};

// The leaves (time 0, one leaf each) and the root's parent (itself): join
// sets every other entry before it is read, once all lineages are joined.
void start_tree(Tree& t, std::size_t n) {
  t.n = n;
  const std::size_t nodes = 2 * n - 1;
  t.parent.resize(nodes);
  t.child1.resize(nodes);
  t.child2.resize(nodes);
  t.time.resize(nodes);
  t.leaves.resize(nodes);
  std::fill(t.time.begin(), t.time.begin() + static_cast<std::ptrdiff_t>(n), 0.0);
  std::fill(t.leaves.begin(), t.leaves.begin() + static_cast<std::ptrdiff_t>(n), std::uint32_t{1});
  t.parent[nodes - 1] = nodes - 1;
}

// Joins two of the active lineages into node id at the given time.
void join(Tree& t, std::vector<std::size_t>& active, std::size_t id, double time, Rng& rng) {
  const std::size_t count = active.size();
  const std::size_t i = below(rng, count);
  std::size_t j = below(rng, count - 1);
  if (j >= i) ++j;
  const std::size_t a = active[i], b = active[j];
  t.parent[a] = t.parent[b] = id;
  t.child1[id] = a;
  t.child2[id] = b;
  t.time[id] = time;
  t.leaves[id] = t.leaves[a] + t.leaves[b];
  active[i] = id;
  active[j] = active.back();
  active.pop_back();
}

// The sample made by mutations on the branches above the given nodes.
Sites sample_of(const Tree& t, const std::vector<std::size_t>& mutated_nodes) {
  const std::size_t n = t.n, nodes = 2 * n - 1, root = nodes - 1;
  Sites s;
  s.n = n;
  s.singletons_of.assign(n, 0);
  s.carriers.reserve(mutated_nodes.size());
  // Work arrays of the thread, kept from one simulation to the next.
  thread_local std::vector<char> mutated;
  thread_local std::vector<std::size_t> cls;
  thread_local std::vector<char> seen;
  mutated.assign(nodes, 0);
  for (std::size_t v : mutated_nodes) {
    const std::uint32_t m = t.leaves[v];
    s.carriers.push_back(m);
    mutated[v] = 1;
    if (m == 1) {
      ++s.singletons_of[v];
    } else if (m + 1 == n) {
      // v is a child of the root; its sibling is the one leaf without the mutation.
      const std::size_t sibling = t.child1[root] == v ? t.child2[root] : t.child1[root];
      ++s.singletons_of[sibling];
    }
  }
  // Two sequences are the same haplotype exactly when no mutation lies on
  // the path between them: haplotypes are the classes of leaves joined by
  // branches without a mutation.
  cls.resize(nodes);
  cls[root] = 0;
  std::size_t classes = 1;
  for (std::size_t v = root; v-- > 0;) cls[v] = mutated[v] ? classes++ : cls[t.parent[v]];
  seen.assign(classes, 0);
  for (std::size_t v = 0; v < n; ++v)
    if (!seen[cls[v]]) {
      seen[cls[v]] = 1;
      ++s.haplotypes;
    }
  return s;
}

}  // namespace

Rng::Rng(std::uint64_t seed) {
  std::uint64_t x = seed;
  for (std::uint64_t& w : s_) w = splitmix64(x);
}

// xoshiro256** (Blackman and Vigna 2018).
std::uint64_t Rng::next() {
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

double Rng::uniform() { return (static_cast<double>(next() >> 11) + 0.5) * 0x1.0p-53; }

Rng replicate_rng(std::uint64_t seed, std::uint64_t stream, std::uint64_t r) {
  std::uint64_t x = seed;
  std::uint64_t h = splitmix64(x);
  x = h ^ (stream * 0xd1b54a32d192ed03ULL);
  h = splitmix64(x);
  x = h ^ r;
  return Rng(splitmix64(x));
}

Sites simulate_fixed_s(std::size_t n, std::size_t segregating, Rng& rng) {
  // The genealogy and work arrays of the thread, kept between simulations
  // (thousands of them per sample): only their allocation is saved.
  thread_local Tree t;
  start_tree(t, n);
  thread_local std::vector<std::size_t> active;
  active.resize(n);
  for (std::size_t i = 0; i < n; ++i) active[i] = i;
  // With k lineages a pair coalesces at rate 1: the wait is exponential with
  // rate k(k-1)/2.
  double time = 0;
  for (std::size_t id = n; active.size() > 1; ++id) {
    const double k = static_cast<double>(active.size());
    time += -std::log(rng.uniform()) / (k * (k - 1) / 2);
    join(t, active, id, time, rng);
  }
  // Given the genealogy, each of the S mutations falls on a branch with
  // probability proportional to its length.
  const std::size_t branches = 2 * n - 2;
  thread_local std::vector<double> cumulative;
  cumulative.resize(branches);
  double total = 0;
  for (std::size_t v = 0; v < branches; ++v) {
    total += t.time[t.parent[v]] - t.time[v];
    cumulative[v] = total;
  }
  thread_local std::vector<std::size_t> nodes;
  nodes.clear();
  nodes.reserve(segregating);
  // The branch of a mutation at x in [0, total) is the first whose
  // cumulative length exceeds x.  A table of equal slices of [0, total)
  // holds, for each slice edge e_k, the first branch past it; x between e_k
  // and e_{k+1} has its branch between theirs, so the binary search runs over
  // a branch or two instead of all (the same branch: the cumulative lengths
  // are sorted).
  thread_local std::vector<double> edge;
  thread_local std::vector<std::size_t> first_past;
  // The table costs a pass over the branches: worth it only for many
  // mutations (a binary search takes about log2(branches) steps each).
  const std::size_t slices = branches;
  std::size_t log2_branches = 0;
  while ((std::size_t{1} << log2_branches) < branches) ++log2_branches;
  const bool sliced = slices > 0 && total > 0 && segregating * log2_branches > 4 * branches;
  if (sliced) {
    edge.resize(slices);
    first_past.assign(slices, 0);
    const double width = total / static_cast<double>(slices);
    for (std::size_t k = 0; k < slices; ++k) edge[k] = static_cast<double>(k) * width;
    // first_past[k] counts the branches with cumulative length <= e_k: each
    // branch counts from the first edge at or past its length on, found
    // from its quotient by the width and moved to the exact edge.
    const double per_width = 1 / width;
    for (std::size_t v = 0; v < branches; ++v) {
      const double c = cumulative[v];
      std::size_t k = std::min(static_cast<std::size_t>(c * per_width), slices);
      while (k > 0 && edge[k - 1] >= c) --k;
      while (k < slices && edge[k] < c) ++k;
      if (k < slices) ++first_past[k];
    }
    std::size_t run = 0;
    for (std::size_t k = 0; k < slices; ++k) {
      run += first_past[k];
      first_past[k] = run;
    }
  }
  const double per_slice = sliced ? static_cast<double>(slices) / total : 0;
  for (std::size_t m = 0; m < segregating && branches > 0; ++m) {
    const double x = rng.uniform() * total;
    auto lo = cumulative.begin(), hi = cumulative.end();
    if (sliced) {
      std::size_t k = std::min(static_cast<std::size_t>(x * per_slice), slices - 1);
      // Rounding may put x a slice off: move to the slice with e_k <= x < e_{k+1}.
      while (k > 0 && edge[k] > x) --k;
      while (k + 1 < slices && edge[k + 1] <= x) ++k;
      lo = cumulative.begin() + static_cast<std::ptrdiff_t>(first_past[k]);
      if (k + 1 < slices) hi = cumulative.begin() + static_cast<std::ptrdiff_t>(first_past[k + 1]);
    }
    const std::size_t v =
        static_cast<std::size_t>(std::upper_bound(lo, hi, x) - cumulative.begin());
    nodes.push_back(std::min(v, branches - 1));
  }
  return sample_of(t, nodes);
}

Sites simulate_theta(std::size_t n, double theta, Rng& rng) {
  Tree t;
  start_tree(t, n);
  std::vector<std::size_t> active(n);
  for (std::size_t i = 0; i < n; ++i) active[i] = i;
  // With k lineages, mutations arrive at rate k theta/2 and coalescences at
  // rate k(k-1)/2: the next event is a mutation with probability
  // theta / (theta + k - 1), on a lineage taken at random.  Times are not
  // needed.
  std::vector<std::size_t> nodes;
  for (std::size_t id = n; active.size() > 1;) {
    const double k = static_cast<double>(active.size());
    if (rng.uniform() * (theta + k - 1) < theta) {
      nodes.push_back(active[below(rng, active.size())]);
    } else {
      join(t, active, id, 0.0, rng);
      ++id;
    }
  }
  return sample_of(t, nodes);
}

}  // namespace neutrality
