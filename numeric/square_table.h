#ifndef NUMERIC_SQUARE_TABLE_H
#define NUMERIC_SQUARE_TABLE_H

#include <cstddef>
#include <new>

// The one allocator of the square tables kept as an array of row pointers,
// t[row][column] (H tables, model matrices, binomial tables, the H_n engine's
// matrices, migration matrices).  A failed allocation frees whatever was
// obtained before it and gives null, so no caller has its own rollback.
namespace square_table {

// Where the blocks come from: plain nothrow new, value-initialised.  A
// library with its own allocation test hook passes its own source with the
// same block<T>(n) member.
struct heap {
  template <class T>
  static T* block(std::size_t n) {
    return new (std::nothrow) T[n]();
  }
};

// Frees side rows (null rows are skipped) and the row array; rows becomes
// null.  Harmless on a null table.
template <class T>
void release(T**& rows, int side) {
  if (rows) {
    for (int i = 0; i < side; ++i) delete[] rows[i];
    delete[] rows;
  }
  rows = nullptr;
}

// side rows of side zeros, or null (nothing left allocated) when side is not
// positive or memory runs out.  The row array is obtained first, then the
// rows in order.
template <class T, class Source = heap>
T** allocate(int side) {
  if (side <= 0) return nullptr;
  const std::size_t n = static_cast<std::size_t>(side);
  T** rows = Source::template block<T*>(n);
  if (!rows) return nullptr;
  for (std::size_t i = 0; i < n; ++i) {
    rows[i] = Source::template block<T>(n);
    if (!rows[i]) {
      release(rows, static_cast<int>(i));
      return nullptr;
    }
  }
  return rows;
}

}  // namespace square_table

#endif
