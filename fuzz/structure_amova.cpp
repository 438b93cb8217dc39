// The AMOVA on arbitrary small designs: up to 12 sequences with distances
// (squared differences of points on a line, so that the matrix is
// Euclidean), groups and regions from the bytes.  A design is refused with
// an error, or the sums of squares add up to the total, the degrees of
// freedom to N - 1, the percentages to 100, and every P-value lies in
// (0, 1]; the pairwise table has a row per two groups.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "structure/amova.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::size_t n = 2 + data[0] % 11;
  const std::size_t groups = 1 + data[1] % 5, regions = data[2] % 4;  // regions 0: two levels
  if (size < 3 + 2 * n + groups) return 0;
  const std::uint8_t* p = data + 3;
  structure::DistanceMatrix m;
  m.n = n;
  m.d.resize(n * n);
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = p[i] % 16;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) m.d[i * n + j] = (x[i] - x[j]) * (x[i] - x[j]);
  structure::Design d;
  d.groups = groups;
  for (std::size_t i = 0; i < n; ++i) d.group_of.push_back(p[n + i] % groups);
  if (regions > 0) {
    d.regions = regions;
    for (std::size_t g = 0; g < groups; ++g) d.region_of_group.push_back(p[2 * n + g] % regions);
  }
  structure::PermutationSettings s;
  s.permutations = 20;
  s.seed = size;
  s.threads = 1;
  const structure::AmovaResult r = structure::amova(m, d, s);
  if (r.error.ok) {
    const std::size_t rows = r.rows.size();
    fuzzsupport::require(rows == static_cast<std::size_t>(r.levels) + 1, "rows of the table");
    double ss = 0, percent = 0;
    long df = 0;
    for (std::size_t k = 0; k + 1 < rows; ++k) {
      ss += r.rows[k].ss;
      df += r.rows[k].df;
      percent += r.rows[k].percent;
      for (double pv : {r.rows[k].sigma2_p, r.rows[k].phi_p})
        fuzzsupport::require(std::isnan(pv) || (pv > 0 && pv <= 1), "a P-value outside (0, 1]");
    }
    const double total = r.rows.back().ss;
    fuzzsupport::require(std::fabs(ss - total) <= 1e-9 * (1 + std::fabs(total)),
                         "sums of squares do not add up");
    fuzzsupport::require(df == static_cast<long>(n) - 1, "degrees of freedom do not add up");
    fuzzsupport::require(!(r.sigma2_total > 0) || std::fabs(percent - 100) < 1e-6,
                         "percentages do not add up to 100");
  } else {
    fuzzsupport::require(r.rows.empty(), "an error with a table");
    fuzzsupport::require(r.error.kind == status_kind::bad_input && !r.error.message.empty(),
                         "a refusal without its kind and words");
  }
  const structure::PairwiseResult pw = structure::pairwise(m, d, s);
  if (pw.error.ok) {
    std::size_t present = 0;
    std::vector<bool> used(groups, false);
    for (std::size_t g : d.group_of) used[g] = true;
    for (bool u : used) present += u;
    fuzzsupport::require(present < groups || pw.pairs.size() == groups * (groups - 1) / 2,
                         "pairwise rows");
  }
  return 0;
}
