#ifndef NUMERIC_INT_RANGE_H
#define NUMERIC_INT_RANGE_H

#include <climits>

// v brought into the int range: truncated toward zero, INT_MAX / INT_MIN
// beyond the ends, 0 for a value that is not a number.  Used wherever a
// number from outside (an argument, a word of a file) or a computed time or
// count becomes an int, so none of them can overflow the conversion.
template <class T>
int clamp_to_int(T v) {
  if (!(v == v)) return 0;
  if (v >= static_cast<T>(INT_MAX)) return INT_MAX;
  if (v <= static_cast<T>(INT_MIN)) return INT_MIN;
  return static_cast<int>(v);
}

#endif
