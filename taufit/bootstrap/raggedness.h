#ifndef TAUFIT_BOOTSTRAP_RAGGEDNESS_H
#define TAUFIT_BOOTSTRAP_RAGGEDNESS_H

// Raggedness index of a mismatch distribution (Harpending 1994, Hum. Biol.
// 66:591, eq. 1):
//   r = sum_{i=1}^{d+1} (f_i - f_{i-1})^2,
// f_i = relative frequency of pairs with i differences, d = the largest
// number of differences with f_d > 0, and f_{d+1} = 0 (so the last term is
// f_d^2 and a distribution ending in a single spike counts that drop).
//
// freq[c] is the frequency of c - 1 differences for classes c = 1 .. n (the
// layout of the run arrays); classes past n count as 0.  Summed in double
// precision from i = 1 upward.  0 when every frequency is 0.
double raggedness_index(const float* freq, int n);

#endif
