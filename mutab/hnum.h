#ifndef MUTAB_HNUM_H
#define MUTAB_HNUM_H

// Square matrix of doubles on the heap, row index first.
class My_HNum {
 public:
  double** H = nullptr;
  int dim = 0;

  My_HNum() = default;
  ~My_HNum() { delete_H(); }
  My_HNum(const My_HNum&) = delete;
  My_HNum& operator=(const My_HNum&) = delete;

  // dim = size + 1 rows of dim doubles; rows and columns 0 .. size-1 are
  // zeroed (the whole allocation is, in fact).  1 on success; on failure
  // everything is freed, H is null and 0 is returned.
  int create(const int size);
  // Frees every row and the row array; safe to call twice.
  void delete_H();
};

#endif
