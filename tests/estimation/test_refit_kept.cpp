// Which bootstrap refits are kept: without the optimiser, those whose search
// met its tolerance; with it, every refit whose SSD is a number, wherever
// the search stopped.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "taufit/estimation/refine.h"

namespace {

struct Case {
  const char* what;
  bool converged;   // the search met its tolerance
  bool refined;     // the optimiser went on from it
  float ssd;        // SSD of the point reported
  bool kept;
};

TEST(RefitKept, Cases) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"search converged", true, false, 0.002f, true},
      {"search at its step limit", false, false, 0.002f, false},
      {"step limit, then the optimiser", false, true, 0.002f, true},
      {"converged, then the optimiser", true, true, 0.002f, true},
      {"optimiser, SSD not a number", false, true, nan, false},
      {"optimiser, infinite SSD", true, true, inf, false},
  };
  for (const Case& c : cases) {
    search_report search;
    search.ran = true;
    search.converged = c.converged;
    search.steps = c.converged ? 120 : 900;
    search.step_limit = 900;
    refine_report refine;
    refine.ran = c.refined;
    EXPECT_EQ(refit_kept(search, refine, c.ssd), c.kept) << c.what;
  }
}

}  // namespace
