#ifndef NUMERIC_DEVIATES_H
#define NUMERIC_DEVIATES_H

// Uniform generator: Knuth's subtractive method (Numerical Recipes ran3).
// A negative *idum, or the first call of the program, (re)seeds the state
// from *idum and sets *idum to 1.  Valid for |seed| <= 161803398.
double ran3(long* idum);

// Gamma deviate with integer shape ia, scale 1 (Numerical Recipes gamdev).
// 0.0 for ia < 1.  Continues the ran3 stream, never reseeds it.
double igamma_dev(int ia);

// Gamma deviate with real shape a, scale 1: integer part by igamma_dev's
// method (also for integer parts beyond the int range), fractional part by
// Ahrens and Dieter's GS algorithm.  0.0 for a <= 0 and for a shape that is
// infinite or not a number.
double gamma_dev(double a);

// Poisson deviate with mean xm (Numerical Recipes poidev), single-precision
// temporaries.  Product method below 12, rejection method from 12 on.
float poidev(float xm, long* idum);

#endif
