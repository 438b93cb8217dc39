#ifndef MUTAB_FORMAT_G_H
#define MUTAB_FORMAT_G_H

// The text of printf("%g", v): 6 significant digits, exponent notation when
// the decimal exponent is below -4 or at least 6, trailing zeros dropped,
// at least two exponent digits.  Writes at most kFormatGMax characters plus a
// terminating NUL into buf and returns the length.  Much faster than the C
// library on the values of H tables; the rare values within rounding noise
// of a halfway case go to the C library itself.
const int kFormatGMax = 24;
int format_g(double v, char* buf);

#endif
