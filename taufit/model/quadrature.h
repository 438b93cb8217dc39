#ifndef TAUFIT_MODEL_QUADRATURE_H
#define TAUFIT_MODEL_QUADRATURE_H

#include <functional>
#include <vector>

namespace demography_model {

// integral_a^b f(s) ds of a vector-valued f (n components; f(s, out) fills
// out[0 .. n - 1]) by adaptive Gauss-Kronrod (7-15 points, Piessens et al.
// 1983, QUADPACK): a panel is halved until |K15 - G7|, the largest over the
// components, is at most tolerance times its share of [a, b].  The
// breakpoints (inside (a, b), ascending) start the panels.  Returns the sum
// over the panels' K15 values; `panels` (when given) the number used.
std::vector<double> integrate_rows(const std::function<void(double, double*)>& f, int n, double a,
                                   double b, double tolerance,
                                   const std::vector<double>& breakpoints = {},
                                   int* panels = nullptr);

}  // namespace demography_model

#endif
