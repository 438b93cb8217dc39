// One input-file reader (the model is fixed at build time: READER_MODEL)
// on arbitrary file contents.  A reader either returns its fault with a
// message, or a record whose every field is within the limits the later
// steps rely on; it never ends the program (the end hook would turn that
// into an exception here, which must be status 0).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "common/run_exit.h"
#include "fuzz/fuzz_support.h"
#include "taufit/estimation/ann_missmatch.h"
#include "taufit/ratemodels/h_table_loader.h"
#include "taufit/simulator/simulate_replicate.h"

#ifndef READER_MODEL
#error "READER_MODEL (2 to 5) selects the reader"
#endif

namespace {

using fuzzsupport::require;

void throw_end(int status) { throw fuzzsupport::program_ended{status}; }

bool in_range(int v, int lo, int hi) { return v >= lo && v <= hi; }

void check_record(const ann_missmatch& r, const std::vector<float>& x,
                  const std::vector<float>& y, int k, int T) {
  require(std::isfinite(r.tau) && r.tau > 0.0f, "tau finite and positive");
  require(std::isfinite(r.theta0) && r.theta0 > 0.0f, "theta0 finite and positive");
  require(std::isfinite(r.theta1) && r.theta1 > 0.0f, "theta1 finite and positive");
  // Count lines each model takes: 99 (four-rate), 199 (two- and three-rate,
  // whose matrices have 200 hit columns), kMaxClasses (n-rate); k is one more.
  const int max_lines = READER_MODEL == 4 ? 99 : READER_MODEL == 5 ? kMaxClasses : 199;
  require(in_range(k, 1, max_lines + 1), "k within the count lines");
  require(T != 0, "a total of 0 is refused");
  require(r.class_count_plus1 == k + 1 && r.pair_count == T, "counts stored");
  for (std::size_t i = 0; i < x.size(); ++i)
    require(std::isfinite(x[i]) && std::isfinite(y[i]), "run arrays finite");
  // A rate class or a sequence has at most as many sites as the longest table.
  const int kMax = kMaxHTableSites;
  switch (READER_MODEL) {
    case 2:
    case 3:
      require(in_range(r.m1, 1, kMax) && in_range(r.m2, 1, kMax), "class sizes");
      require(r.rate_ratio >= 1e-30f && r.rate_ratio <= 1e30f, "rate ratio in range");
      break;
    case 4:
      require(in_range(r.m1, 1, kMax) && in_range(r.m2, 1, kMax) && in_range(r.m3, 1, kMax),
              "class sizes");
      require(r.rate_ratio1 >= 1e-30f && r.rate_ratio1 <= 1e30f, "r1 in range");
      require(r.rate_ratio2 >= 1e-30f && r.rate_ratio2 <= 1e30f, "r2 in range");
      break;
    default:
      require(in_range(r.m1, 1, kMax), "sequence length");
      require(std::isfinite(r.gamma_alpha) && (r.gamma_alpha <= 0.0f || r.gamma_alpha >= 0.01f),
              "gamma shape");
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::enter_work_dir();
  fuzzsupport::silence_console();
  set_end_hook(throw_end);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream input(std::string(reinterpret_cast<const char*>(data), size));
  std::vector<float> x(ann_missmatch::kRunArraySize, 0.0f);
  std::vector<float> y(ann_missmatch::kRunArraySize, 0.0f);
  int k = 0, T = 0;
  try {
    run_settings settings;
    settings.model = READER_MODEL;
    ann_missmatch record(settings);
    const status read = record.read_input(input, x.data(), y.data(), k, T);
    if (read.ok)
      check_record(record, x, y, k, T);
    else
      require(read.kind == status_kind::bad_input && !read.message.empty(),
              "a reading failure is returned with its message");
  } catch (const fuzzsupport::program_ended& end) {
    require(end.status == 0, "a reading failure ends with status 0");
  }
  return 0;
}
