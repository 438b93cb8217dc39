// The default thread count follows the CPU set the process may run on.

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <vector>

#include "common/cpu_count.h"

namespace {

// The count is the calling thread's CPU set (what taskset gives a program), not
// the machine's cores: pinned to one processor, one thread; pinned to two, two.
TEST(UsableCores, FollowsTheCpuSet) {
  cpu_set_t original;
  CPU_ZERO(&original);
  ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
  EXPECT_EQ(common::usable_cores(), static_cast<unsigned>(CPU_COUNT(&original)));

  std::vector<int> allowed;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &original)) allowed.push_back(c);
  for (std::size_t keep = 1; keep <= std::min<std::size_t>(2, allowed.size()); ++keep) {
    cpu_set_t pinned;
    CPU_ZERO(&pinned);
    for (std::size_t k = 0; k < keep; ++k) CPU_SET(allowed[k], &pinned);
    ASSERT_EQ(sched_setaffinity(0, sizeof pinned, &pinned), 0);
    EXPECT_EQ(common::usable_cores(), keep);
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
}

}  // namespace
