// mutab's rate-file reader on arbitrary text.  An accepted file must give
// relative rates (finite, not negative, summing to 1); the table of a small
// one must hold probabilities (up to the rounding of the float bias): no
// NaN, no infinity, columns summing to 1.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "mutab/mutabn.h"
#include "numeric/log_gamma.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  set_lgamma_arith(lgamma_arith::generator);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static mutabn reader;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  if (!reader.read_mut_rates(in)) {
    check(reader.rate_problem.kind != RateFileProblem::ok && !reader.rate_problem.text.empty(),
          "a refusal without its reason");
    return 0;
  }
  check(reader.rate_problem.kind == RateFileProblem::ok, "a reason after a success");
  check(reader.n_rates >= 1 && reader.n_rates < mutabn::kMaxRates, "rate count");
  double sum = 0;
  for (int i = 0; i < reader.n_rates; ++i) {
    check(std::isfinite(reader.rates[i]) && reader.rates[i] >= 0, "rate not a share");
    sum += reader.rates[i];
  }
  check(std::fabs(sum - 1) < 1e-9, "shares do not sum to 1");

  // The table of a small file, for one input in 64 (a table costs
  // thousands of readings).
  if (reader.n_rates > 3 || size % 64 != 0) return 0;
  static mutabn table;
  mutabn* e = &table;
  e->restart();
  std::istringstream again(std::string(reinterpret_cast<const char*>(data), size));
  check(e->read_mut_rates(again) == 1, "the same text read twice");
  const float tb = size > 0 ? (data[0] % 11) / 10.0f : 0.95f;
  e->tr_bias = tb;
  e->tv_prob = (1 - tb) / 2;
  e->init_alph(1001);
  e->threads = 2;
  while (e->n_cur < e->n_rates) e->iterate();
  for (int j = 0; j < e->n_cols; ++j) {
    double column = 0;
    for (int k = 0; k <= e->n_cur; ++k) {
      const double v = e->H.H[k][j];
      // The float transition bias leaves alph[1] = 1 only up to about 1e-8.
      check(std::isfinite(v) && v >= -1e-6 && v <= 1 + 1e-6, "table entry not a probability");
      column += v;
    }
    check(std::fabs(column - 1) < 1e-9, "table column does not sum to 1");
  }
  return 0;
}
