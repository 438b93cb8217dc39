#pragma once
// How many threads a program should start by default: the processors in the
// CPU set the process may run on (taskset, cgroup cpusets, a batch system's
// binding), not every core of the machine, so that a job pinned to two cores
// does not start fifteen threads that take turns on them.

#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace common {

inline unsigned usable_cores() {
#if defined(__linux__) && defined(CPU_COUNT)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
#endif
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

}  // namespace common
