#ifndef TAUFIT_SIMULATOR_MIGRATION_MATRIX_H
#define TAUFIT_SIMULATOR_MIGRATION_MATRIX_H

#include <string>

// Square matrix of migration rates between demes, one owned block per row.
class TMigrationMatrix {
 public:
  double** values = nullptr;
  int size = 0;
  std::string label;

  TMigrationMatrix() = default;
  // An n x n matrix of 0.0 (empty when n is not positive).
  explicit TMigrationMatrix(int n);
  TMigrationMatrix(const TMigrationMatrix&) = delete;
  ~TMigrationMatrix();

  // Allocates size rows of size zeros on a matrix that holds no rows.
  // Returns 1, or 0 after a message when memory is short (matrix emptied).
  int allocate_matrix();
  // Copies m; on exhausted memory the matrix stays empty after a message.
  TMigrationMatrix& operator=(const TMigrationMatrix& m);
  // Frees the rows; the matrix becomes empty (size 0).
  void release();

  // Element (i, j).  Out of range: a message and element (0, 0), or, on an
  // empty matrix, a scratch element reset to 0.0 that belongs to no matrix.
  double& operator()(int i, int j);
};

#endif
