#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "mutab/mutabn.h"
#include "tests/mutab/engine_util.h"
#include "tests/mutab/state_util.h"

using mutabtest::expect_same_bits;
using mutabtest::grow_quietly;
using mutabtest::make_engine;
using mutabtest::RateSetup;

namespace {

using mutabtest::copy_state;

// One step at lengths where the column count grows and the sums stop early
// in many places: gamma-like ascending rates and equal rates.
TEST(FastStep, SameBitsAsTermByTermForLongStretches) {
  std::vector<double> gamma_like;
  for (int i = 0; i < 242; ++i) gamma_like.push_back(std::pow(1.04, i) * 1e-6);
  const RateSetup setups[] = {{"gamma-like", gamma_like, 0.95f},
                          {"equal", std::vector<double>(242, 1.0), 0.95f}};
  for (const RateSetup& s : setups) {
    auto fast = make_engine(s.rates, s.tb);
    auto slow = make_engine(s.rates, s.tb, true);
    grow_quietly(*fast, 240);
    copy_state(*fast, *slow);
    grow_quietly(*fast, 241);  // C grows from 300 to 301
    grow_quietly(*slow, 241);
    expect_same_bits(*fast, *slow, s.name);
  }
}

}  // namespace
