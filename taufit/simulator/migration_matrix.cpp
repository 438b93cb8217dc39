/*
 * Keeps a square table of doubles and its row count in step. Construction and assignment take rows
 * from square_table, and release() hands them back and sets size to 0. A failed allocation also
 * ends in release(), so size 0 makes operator() reject every index afterwards.
 */
#include "taufit/simulator/migration_matrix.h"

#include <iostream>

#include "common/status.h"
#include "numeric/square_table.h"
#include "taufit/simulator/allocation.h"

TMigrationMatrix::TMigrationMatrix(int n) : size(n > 0 ? n : 0) { allocate_matrix(); }

TMigrationMatrix::~TMigrationMatrix() { release(); }

int TMigrationMatrix::allocate_matrix() {
  if (size <= 0) {
    size = 0;
    return 1;
  }
  values = square_table::allocate<double, simulator_alloc::source>(size);
  if (!values) {
    release();
    note() << "TMigrationMatrix::allocate_matrix(): memory error !" << "\n";
    return 0;
  }
  return 1;
}

TMigrationMatrix& TMigrationMatrix::operator=(const TMigrationMatrix& m) {
  // Without this test, release() would free the very rows about to be copied.
  if (this == &m) return *this;
  release();
  size = m.size;
  label = m.label;
  if (size <= 0 || !m.values) {
    size = 0;
    return *this;
  }
  values = square_table::allocate<double, simulator_alloc::source>(size);
  if (values) {
    for (int i = 0; i < size; ++i)
      for (int j = 0; j < size; ++j) values[i][j] = m.values[i][j];
  } else {
    release();
    note() << "TMigrationMatrix::operator=(): memory error !" << "\n";
  }
  return *this;
}

void TMigrationMatrix::release() {
  // size must still hold the old row count here, so it is zeroed only afterwards.
  square_table::release(values, size);
  size = 0;
}

double& TMigrationMatrix::operator()(int i, int j) {
  if (i < 0 || i >= size || j < 0 || j >= size) {
    note() << "TMigrationMatrix : Array index out of range (" << i << ", " << j << ")"
              << "\n";
    if (!values) {
      static thread_local double scratch;
      scratch = 0.0;
      return scratch;
    }
    // A write through this reference changes element (0, 0).
    return values[0][0];
  }
  return values[i][j];
}
