// One simulated sample: a coalescent genealogy under a size history (or a
// finite island model), mutations on its branches over finite sites with
// per-site gamma rates and a transition bias, and the data's gaps and
// missing cells put back.
//
// Units: time s = 2ut and sizes theta = 2Nu (u the rate of the whole
// stretch).  k lineages in a population of size theta(s) coalesce at rate
// k(k-1)/2 / theta(s); a lineage gains mutations at rate 1/2, so that a pair
// joined at s differs by Poisson(s) hits and E[differences] = theta under a
// constant size.

#include <algorithm>
#include <cmath>
#include <limits>

#include "abcfit/abcfit.h"
#include "abcfit/random.h"

namespace abcfit {

struct Workspace {
  std::vector<std::size_t> parent;
  std::vector<double> time;
  std::vector<std::size_t> active;
  // Island model: the deme of each active entry and each deme's entries.
  std::vector<std::size_t> deme_of, slot_in_deme;
  std::vector<std::vector<std::size_t>> members;
  std::vector<double> cumulative;  // per-site rates, summed
  std::vector<std::uint32_t> mutation_site;
  std::vector<std::size_t> first_mutation;  // per node, into mutation_site
  std::vector<std::uint8_t> kinds;          // per mutation: 0 transition, 1 or 3 transversion
  std::vector<std::int32_t> hit_index;      // per site: column among the hit ones, -1
  std::vector<std::uint32_t> hits;
  std::vector<std::uint8_t> states;  // nodes x hits
};

void WorkspaceDeleter::operator()(Workspace* w) const { delete w; }

std::unique_ptr<Workspace, WorkspaceDeleter> make_workspace() {
  return std::unique_ptr<Workspace, WorkspaceDeleter>(new Workspace);
}

namespace {

// Joins two of the active entries chosen uniformly (indices i != j into
// `active`) into node id at time t; the new node takes entry i.
void join(Workspace& w, std::size_t i, std::size_t j, std::size_t id, double t) {
  w.parent[w.active[i]] = id;
  w.parent[w.active[j]] = id;
  w.time[id] = t;
  w.active[i] = id;
  w.active[j] = w.active.back();
  w.active.pop_back();
}

// The panmictic coalescent from time t in epoch e until one lineage is
// left.  With k lineages, an Exp(1) draw E divided by k(k-1)/2 is the
// integrated rate int_t^t' ds / theta(s) to the next join; within an epoch
// of size theta exp(-g (s - s0)) the integral is
//   (exp(g (t' - s0)) - exp(g (t - s0))) / (g theta),
// solved for t' (g = 0: t' = t + E theta).
void panmictic(const History& h, std::size_t e, double t, std::size_t id, Workspace& w,
               neutrality::Rng& rng) {
  const std::size_t epochs = h.epochs.size();
  while (w.active.size() > 1) {
    const double k = static_cast<double>(w.active.size());
    double E = exponential(rng) / (k * (k - 1) / 2);
    for (;;) {
      const Epoch& ep = h.epochs[e];
      const double end =
          e + 1 < epochs ? h.epochs[e + 1].start : std::numeric_limits<double>::infinity();
      if (ep.growth == 0) {
        const double next = t + E * ep.theta;
        if (next < end) {
          t = next;
          break;
        }
        E -= (end - t) / ep.theta;
      } else {
        const double g = ep.growth;
        const double now = std::exp(g * (t - ep.start));
        const double at_end = end == std::numeric_limits<double>::infinity()
                                  ? (g > 0 ? end : 0.0)
                                  : std::exp(g * (end - ep.start));
        const double room = (at_end - now) / (g * ep.theta);  // integral to the epoch's end
        if (E < room) {
          const double next = ep.start + std::log(now + E * g * ep.theta) / g;
          t = std::min(std::max(next, t), end);
          break;
        }
        E -= room;
      }
      if (e + 1 >= epochs) {  // a shrinking last epoch never joins: stop at a far time
        t = std::numeric_limits<double>::max() / 4;
        break;
      }
      t = end;
      ++e;
    }
    const std::size_t count = w.active.size();
    const std::size_t i = below(rng, count);
    std::size_t j = below(rng, count - 1);
    if (j >= i) ++j;
    join(w, i, j, id++, t);
  }
}

// The finite island model until h.island_until: demes of size theta_d =
// epochs[0].theta; in a deme holding k_d lineages pairs join at rate
// k_d(k_d-1)/2 / theta_d, and each lineage leaves at rate M / (2 theta_d) for
// one of the other demes drawn uniformly.  Returns the next node id.
std::size_t islands(const History& h, Workspace& w, neutrality::Rng& rng, double& t_out) {
  const std::size_t D = static_cast<std::size_t>(h.demes);
  const double theta = h.epochs[0].theta, M = h.migration;
  const std::size_t n = w.active.size();
  w.members.resize(D);
  for (auto& m : w.members) m.clear();
  w.deme_of.assign(n, 0);
  w.slot_in_deme.assign(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    w.members[0].push_back(i);
    w.slot_in_deme[i] = i;
  }
  // Entries of `active` keep their positions' deme in deme_of/slot_in_deme;
  // members[d] lists positions in `active`.
  double pairs = static_cast<double>(n) * (n - 1) / 2;
  double t = 0;
  std::size_t id = n;
  auto remove_from_deme = [&](std::size_t pos) {
    auto& list = w.members[w.deme_of[pos]];
    const std::size_t slot = w.slot_in_deme[pos];
    list[slot] = list.back();
    w.slot_in_deme[list[slot]] = slot;
    list.pop_back();
  };
  auto add_to_deme = [&](std::size_t pos, std::size_t d) {
    w.deme_of[pos] = d;
    w.slot_in_deme[pos] = w.members[d].size();
    w.members[d].push_back(pos);
  };
  while (w.active.size() > 1) {
    const double k = static_cast<double>(w.active.size());
    const double migrate = D > 1 ? k * M / 2 : 0.0;
    const double rate = (pairs + migrate) / theta;
    if (!(rate > 0)) break;
    const double dt = exponential(rng) / rate;
    if (t + dt >= h.island_until) break;
    t += dt;
    if (rng.uniform() * (pairs + migrate) < pairs) {
      // A join: the deme in proportion to its pairs, then two of its lineages.
      double x = rng.uniform() * pairs;
      std::size_t d = 0;
      for (; d + 1 < D; ++d) {
        const double kd = static_cast<double>(w.members[d].size());
        const double p = kd * (kd - 1) / 2;
        if (x < p) break;
        x -= p;
      }
      auto& list = w.members[d];
      const std::size_t kd = list.size();
      if (kd < 2) continue;  // rounding at the far end of the scan
      const std::size_t a = below(rng, kd);
      std::size_t b = below(rng, kd - 1);
      if (b >= a) ++b;
      std::size_t pa = list[a], pb = list[b];
      if (pa > pb) std::swap(pa, pb);
      // pb leaves; the last position moves into pb (join's swap with back).
      remove_from_deme(pb);
      const std::size_t last = w.active.size() - 1;
      if (pb != last) {
        const std::size_t dl = w.deme_of[last];
        const std::size_t sl = w.slot_in_deme[last];
        w.members[dl][sl] = pb;
        w.deme_of[pb] = dl;
        w.slot_in_deme[pb] = sl;
      }
      join(w, pa, pb, id++, t);
      pairs -= static_cast<double>(kd - 1);
    } else {
      const std::size_t pos = below(rng, w.active.size());
      const std::size_t from = w.deme_of[pos];
      std::size_t to = below(rng, D - 1);
      if (to >= from) ++to;
      pairs -= static_cast<double>(w.members[from].size() - 1);
      remove_from_deme(pos);
      pairs += static_cast<double>(w.members[to].size());
      add_to_deme(pos, to);
    }
  }
  t_out = std::max(t, h.island_until);
  return id;
}

}  // namespace

void simulate_sample(const Shape& shape, const History& h, double alpha, double transition,
                     neutrality::Rng& rng, Workspace& w, Matrix& out) {
  const std::size_t n = shape.n, L = shape.sites;
  out.n = n;
  if (n == 0 || L == 0) {
    out.columns = 0;
    out.cells.clear();
    out.omitted_complete = L;
    return;
  }
  const std::size_t nodes = 2 * n - 1;
  w.parent.assign(nodes, nodes - 1);
  w.time.assign(nodes, 0.0);
  w.active.resize(n);
  for (std::size_t i = 0; i < n; ++i) w.active[i] = i;

  // The genealogy.
  if (h.demes > 1 && h.island_until > 0) {
    double t = 0;
    const std::size_t id = islands(h, w, rng, t);
    std::size_t e = 0;
    while (e + 1 < h.epochs.size() && h.epochs[e + 1].start <= t) ++e;
    panmictic(h, e, t, id, w, rng);
  } else {
    panmictic(h, 0, 0.0, n, w, rng);
  }

  // Per-site rates: gamma(alpha) with mean 1, drawn afresh; then each hit
  // falls on a site with probability proportional to its rate.
  const bool rated = alpha > 0;
  if (rated) {
    w.cumulative.resize(L);
    double sum = 0;
    for (std::size_t i = 0; i < L; ++i) {
      sum += gamma_deviate(rng, alpha);
      w.cumulative[i] = sum;
    }
  }
  // Mutations, node by node (a node's branch leads to its parent).
  w.mutation_site.clear();
  w.kinds.clear();
  w.first_mutation.assign(nodes + 1, 0);
  for (std::size_t v = 0; v + 1 < nodes; ++v) {
    w.first_mutation[v] = w.mutation_site.size();
    const double length = w.time[w.parent[v]] - w.time[v];
    const std::uint64_t m = poisson(rng, length / 2);
    for (std::uint64_t k = 0; k < m; ++k) {
      std::size_t site;
      if (rated) {
        const double x = rng.uniform() * w.cumulative.back();
        site = static_cast<std::size_t>(
            std::upper_bound(w.cumulative.begin(), w.cumulative.end(), x) - w.cumulative.begin());
        if (site >= L) site = L - 1;
      } else {
        site = below(rng, L);
      }
      w.mutation_site.push_back(static_cast<std::uint32_t>(site));
      const bool ts = rng.uniform() < transition;
      w.kinds.push_back(ts ? 2 : (rng.uniform() < 0.5 ? 1 : 3));
    }
  }
  w.first_mutation[nodes - 1] = w.first_mutation[nodes] = w.mutation_site.size();

  // The hit sites, in site order.
  if (w.hit_index.size() != L) w.hit_index.assign(L, -1);
  w.hits.clear();
  for (std::uint32_t s : w.mutation_site)
    if (w.hit_index[s] < 0) {
      w.hit_index[s] = 0;
      w.hits.push_back(s);
    }
  std::sort(w.hits.begin(), w.hits.end());
  const std::size_t H = w.hits.size();
  for (std::size_t k = 0; k < H; ++k) w.hit_index[w.hits[k]] = static_cast<std::int32_t>(k);

  // States down the tree: the root's drawn uniformly, each node its parent's
  // with its branch's hits applied in order (A<->G and C<->T are the
  // transitions: codes 0<->2 and 1<->3, i.e. x ^ 2; x ^ 1 and x ^ 3 the
  // transversions).
  w.states.resize(nodes * H);
  std::uint8_t* root = w.states.data() + (nodes - 1) * H;
  for (std::size_t k = 0; k < H; ++k) root[k] = static_cast<std::uint8_t>(rng.next() >> 62);
  for (std::size_t v = nodes - 1; v-- > 0;) {
    std::uint8_t* row = w.states.data() + v * H;
    std::copy_n(w.states.data() + w.parent[v] * H, H, row);
    for (std::size_t k = w.first_mutation[v]; k < w.first_mutation[v + 1]; ++k)
      row[w.hit_index[w.mutation_site[k]]] ^= w.kinds[k];
  }

  // The columns: the shape's special ones and the hit ones, in site order.
  const std::size_t P = shape.special_columns.size();
  std::vector<std::size_t>& cols = w.active;  // reused as the column list
  cols.clear();
  {
    std::size_t a = 0, b = 0;
    while (a < P || b < H) {
      if (b >= H || (a < P && shape.special_columns[a] < w.hits[b])) cols.push_back(shape.special_columns[a++]);
      else if (a >= P || w.hits[b] < shape.special_columns[a]) cols.push_back(w.hits[b++]);
      else {
        cols.push_back(w.hits[b++]);
        ++a;
      }
    }
  }
  const std::size_t C = cols.size();
  out.columns = C;
  out.omitted_complete = L - C;
  out.cells.resize(n * C);
  std::size_t special = 0;
  for (std::size_t c = 0; c < C; ++c) {
    const std::size_t site = cols[c];
    const bool is_special = special < P && shape.special_columns[special] == site;
    const std::int32_t hit = w.hit_index[site];
    for (std::size_t i = 0; i < n; ++i) {
      std::uint8_t code = hit >= 0 ? w.states[i * H + hit] : std::uint8_t{kA};
      if (is_special) {
        const std::uint8_t given = shape.special.cells[i * P + special];
        if (given > kT) code = given;
      }
      out.cells[i * C + c] = code;
    }
    if (is_special) ++special;
  }
  for (std::uint32_t s : w.hits) w.hit_index[s] = -1;
}

}  // namespace abcfit
