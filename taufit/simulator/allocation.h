#ifndef TAUFIT_SIMULATOR_ALLOCATION_H
#define TAUFIT_SIMULATOR_ALLOCATION_H

#include <cstddef>
#include <new>

// Every block of the simulator and its containers is obtained here, so that
// exhausted memory can be reproduced in tests.
namespace simulator_alloc {

// Test hook: when positive, it counts the coming allocations down and the
// one that brings it to zero fails.  0 disables it.
inline int fail_countdown = 0;

// A block of n value-initialised elements, or null when memory is short.
template <class T>
T* new_array(std::size_t n) {
  if (fail_countdown > 0 && --fail_countdown == 0) return nullptr;
  return new (std::nothrow) T[n]();
}

// A block of n elements left uninitialised (for storage written whole
// before it is read), or null when memory is short.
template <class T>
T* new_array_for_overwrite(std::size_t n) {
  if (fail_countdown > 0 && --fail_countdown == 0) return nullptr;
  return new (std::nothrow) T[n];
}

// The same blocks as a source for square_table::allocate.
struct source {
  template <class T>
  static T* block(std::size_t n) {
    return new_array<T>(n);
  }
};

}  // namespace simulator_alloc

#endif
