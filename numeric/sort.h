#ifndef NUMERIC_SORT_H
#define NUMERIC_SORT_H

// Sorts a[l .. r] ascending in place: partition sort, last element as pivot.
void quicksort(int l, int r, float* a);

#endif
