// Both H-table loaders on arbitrary file contents: a load either fails with
// its message or gives a table whose announced part lies inside the
// allocation and holds finite values.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "taufit/ratemodels/h_table_loader.h"

namespace {

void check_loaded(const Ex_HNum& t) {
  using fuzzsupport::require;
  require(t.table != nullptr, "a loaded table has values");
  require(t.last_diff >= 0 && t.n_hits >= 1, "sizes from the header");
  require(t.dim == (t.last_diff > t.n_hits ? t.last_diff : t.n_hits) + 2, "dim = max + 2");
  for (int d = 0; d <= t.last_diff; ++d)
    for (int h = 0; h < t.n_hits; ++h) require(std::isfinite(t.table[d][h]), "finite values");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::enter_work_dir();
  fuzzsupport::silence_console();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::write_file("H5.txt", std::string(reinterpret_cast<const char*>(data), size));
  Ex_HNum t;
  if (load_h_table(t, 5, "").ok) check_loaded(t);
  // The named loader, with the needs of the n-rate model's fit.
  Ex_HNum named;
  if (load_h_table(named, "H5.txt", "", h_table_needs{14, 1}).ok) {
    check_loaded(named);
    fuzzsupport::require(named.last_diff >= 14, "the needs are met");
  }
  return 0;
}
