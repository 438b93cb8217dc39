#ifndef TAUFIT_SIMULATOR_CONTAINERS_H
#define TAUFIT_SIMULATOR_CONTAINERS_H

#include <algorithm>
#include <cstdint>

#include "taufit/simulator/allocation.h"

// Growable arrays of plain values (numbers, pointers, small records), copied
// bit for bit.  Both own their block only: an array of pointers does not
// release what its pointers refer to.
//
// Construction with (upper, delta) makes room for upper + 1 elements; a full
// array grows by delta elements.  When a block cannot be obtained the array
// holds no block and its capacity is 0, so nothing is ever written outside
// allocated storage.

// Sort key of an element of a sorted array: the value itself, unless a type
// specialises this (a historical event is ordered by its time).
template <class T>
struct MY_SortKey {
  static const T& key(const T& v) { return v; }
};

// Unsorted array, indexed without a check.  Users may fill it by index past
// count (a sequence made with a fixed size is never appended to).
template <class T>
class MY_TArrayAsVector {
 public:
  T* data = nullptr;
  int capacity = 0;
  int count = 0;
  int delta = 0;

  MY_TArrayAsVector(int upper, int delta_) : delta(delta_) {
    if (upper + 1 > 0) {
      data = simulator_alloc::new_array<T>(static_cast<std::size_t>(upper) + 1);
      if (data) capacity = upper + 1;
    }
  }
  // Room for upper + 1 elements, left uninitialised: for arrays written
  // whole before they are read (a sequence copied from its ancestor).
  struct for_overwrite_t {};
  MY_TArrayAsVector(int upper, int delta_, for_overwrite_t) : delta(delta_) {
    if (upper + 1 > 0) {
      data = simulator_alloc::new_array_for_overwrite<T>(static_cast<std::size_t>(upper) + 1);
      if (data) capacity = upper + 1;
    }
  }
  ~MY_TArrayAsVector() { delete[] data; }
  MY_TArrayAsVector(const MY_TArrayAsVector&) = delete;
  MY_TArrayAsVector& operator=(const MY_TArrayAsVector&) = delete;

  // Appends v, growing by delta when full.  When the array cannot grow
  // (delta not positive, or no memory) v is dropped and nothing changes.
  void add(const T& v) {
    if (count >= capacity) {
      if (delta <= 0 || resize(capacity + delta) == 0) return;
    }
    data[count++] = v;
  }

  // Reallocates to n elements keeping the old ones; returns n, or 0 (array
  // unchanged) when n is not positive or memory is short.
  int resize(int n) {
    if (n <= 0) return 0;
    T* block = simulator_alloc::new_array<T>(static_cast<std::size_t>(n));
    if (!block) return 0;
    const int keep = capacity < n ? capacity : n;
    for (int i = 0; i < keep; ++i) block[i] = data[i];
    delete[] data;
    data = block;
    capacity = n;
    if (count > n) count = n;
    return n;
  }

  T& operator[](int i) { return data[i]; }
  const T& operator[](int i) const { return data[i]; }
};

// Array kept in ascending order of MY_SortKey on every insertion.  Accesses
// outside the stored elements return the spare, which belongs to no index.
template <class T>
class MY_TSArrayAsVector {
 public:
  T* data = nullptr;
  int capacity = 0;
  int count = 0;
  int delta = 0;
  T spare{};

  MY_TSArrayAsVector(int upper, int delta_) : delta(delta_) {
    if (upper + 1 > 0) {
      data = simulator_alloc::new_array<T>(static_cast<std::size_t>(upper) + 1);
      if (data) capacity = upper + 1;
    }
  }
  ~MY_TSArrayAsVector() { delete[] data; }
  MY_TSArrayAsVector(const MY_TSArrayAsVector&) = delete;
  MY_TSArrayAsVector& operator=(const MY_TSArrayAsVector&) = delete;

  // Inserts v after every element whose key is not greater than its own and
  // returns its index.  Returns 0 without storing v when the array is full
  // and cannot grow: with delta not positive the elements are kept; when
  // memory is short the block is released (count and capacity 0).
  int add(const T& v) {
    if (count >= capacity) {
      if (delta <= 0) return 0;
      T* block = simulator_alloc::new_array<T>(static_cast<std::size_t>(capacity) + delta);
      if (!block) {
        delete[] data;
        data = nullptr;
        capacity = 0;
        count = 0;
        ordered_ = true;
        return 0;
      }
      for (int i = 0; i < capacity; ++i) block[i] = data[i];
      delete[] data;
      data = block;
      capacity += delta;
    }
    // The new element goes after every element whose key is not greater
    // than its own.  While the stored keys are known to be in order this
    // place is found by binary search and the tail moved in one block;
    // otherwise (after a key that compares unordered, or once operator[]
    // has handed out a writable element) by the backward pass of adjacent
    // moves.  Both
    // give the same array and the same index.
    int pos;
    if (ordered_ && MY_SortKey<T>::key(v) == MY_SortKey<T>::key(v)) {
      int lo = 0, hi = count;
      while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (MY_SortKey<T>::key(v) < MY_SortKey<T>::key(data[mid]))
          hi = mid;
        else
          lo = mid + 1;
      }
      pos = lo;
      std::copy_backward(data + pos, data + count, data + count + 1);
    } else {
      ordered_ = false;
      int i = count - 1;
      while (i >= 0 && MY_SortKey<T>::key(v) < MY_SortKey<T>::key(data[i])) {
        data[i + 1] = data[i];
        --i;
      }
      pos = i + 1;
    }
    data[pos] = v;
    ++count;
    return pos;
  }

  // Element i; an index past count but inside the block extends count to
  // i + 1 (the elements in between keep what they held).
  T& operator[](int i) {
    // The caller may write through the reference, and elements exposed past
    // count hold unknown values: later insertions take the backward pass.
    ordered_ = false;
    if (i < 0) return spare;
    if (i < count) return data[i];
    if (i < capacity) {
      count = i + 1;
      return data[i];
    }
    return spare;
  }

  // Read-only access: the element at i when i < count, else the spare.
  const T& at(int i) const {
    if (i >= 0 && i < count) return data[i];
    return spare;
  }

 private:
  // True while every stored key compares ordered with every other, so that
  // a binary search finds the same place as the backward pass.
  bool ordered_ = true;
};

// Integers are 32 bits wide throughout the program.
using TIntVect = MY_TArrayAsVector<std::int32_t>;
using TGrowthArray = MY_TArrayAsVector<float>;
using s_float_vect = MY_TSArrayAsVector<float>;

#endif
