#ifndef COMMON_THREAD_START_H
#define COMMON_THREAD_START_H

#include <atomic>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

// Starting worker threads that the system may refuse (an address-space
// limit, a process limit): std::thread's constructor then throws, which
// ended the programs with SIGABRT.  Every pool of the project hands out its
// work piece by piece to whichever thread is free and seeds each piece on
// its own, so a pool with fewer threads gives the same results; a refusal
// only makes the pool smaller.  The pools record it here, and the program's
// front end says so on the console (shortfall_message).

namespace thread_start {

namespace detail {
// Threads a pool asked for and the threads it got, for the pool with the
// largest shortfall so far (0 and 0: none).
inline std::atomic<int>& asked() {
  static std::atomic<int> v{0};
  return v;
}
inline std::atomic<int>& got() {
  static std::atomic<int> v{0};
  return v;
}
}  // namespace detail

// Adds a thread running the callable with its arguments to pool; false
// (pool unchanged) when the system cannot start one.
template <class... Args>
bool try_start(std::vector<std::thread>& pool, Args&&... args) {
  try {
    pool.emplace_back(std::forward<Args>(args)...);
    return true;
  } catch (const std::system_error&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// A pool that wanted `wanted` threads (the caller's own included) and got
// `started`.
inline void record(int wanted, int started) {
  if (started >= wanted) return;
  if (wanted - started > detail::asked().load() - detail::got().load()) {
    detail::asked() = wanted;
    detail::got() = started;
  }
}

// "" when every pool got its threads; else one line for the console.
inline std::string shortfall_message() {
  const int asked = detail::asked().load(), got = detail::got().load();
  if (asked == 0) return "";
  return "Note: the system could not start every thread asked for (" + std::to_string(got) +
         " of " + std::to_string(asked) + " ran); the work went on with fewer, which gives the "
         "same results\n";
}

}  // namespace thread_start

#endif
