// Adaptive Gauss-Kronrod quadrature of a vector of integrands (quadrature.h).
// Nodes and weights of the 7-point Gauss and 15-point Kronrod rules from
// QUADPACK's qk15 (Piessens, de Doncker-Kapenga, Ueberhuber and Kahaner
// 1983).
#include "taufit/model/quadrature.h"

#include <algorithm>
#include <cmath>

namespace demography_model {

namespace {

const double kXgk[8] = {0.991455371120812639206854697526329, 0.949107912342758524526189684047851,
                        0.864864423359769072789712788640926, 0.741531185599394439863864773280788,
                        0.586087235467691130294144845693013, 0.405845151377397166906606412076961,
                        0.207784955007898467600689403773245, 0.000000000000000000000000000000000};
const double kWgk[8] = {0.022935322010529224963732008058970, 0.063092092629978553290700663189204,
                        0.104790010322250183839876322541518, 0.140653259715525918745189590510238,
                        0.169004726639267902826583426598550, 0.190350578064785409913256402421014,
                        0.204432940075298892414161999234649, 0.209482141084727828012999174891714};
// Gauss weights of the nodes kXgk[1], kXgk[3], kXgk[5], kXgk[7].
const double kWg[4] = {0.129484966168869693270611432679082, 0.279705391489276667901467771423780,
                       0.381830050505118944950369775488975, 0.417959183673469387755102040816327};

struct panel_rule {
  const std::function<void(double, double*)>& f;
  int n;
  std::vector<double> value;  // f at one node
  std::vector<double> gauss;

  // K15 of [a, b] into kronrod; the largest |K15 - G7| over the components.
  double apply(double a, double b, std::vector<double>& kronrod) {
    const double c = 0.5 * (a + b), h = 0.5 * (b - a);
    std::fill(kronrod.begin(), kronrod.end(), 0.0);
    std::fill(gauss.begin(), gauss.end(), 0.0);
    for (int i = 0; i < 15; ++i) {
      const int k = i < 8 ? i : 14 - i;  // node index into the tables (7: the centre)
      const double x = i < 8 ? c - h * kXgk[k] : c + h * kXgk[k];
      f(x, value.data());
      const bool gauss_node = k % 2 == 1;
      for (int j = 0; j < n; ++j) {
        kronrod[j] += kWgk[k] * value[j];
        if (gauss_node) gauss[j] += kWg[k / 2] * value[j];
      }
    }
    double err = 0.0;
    for (int j = 0; j < n; ++j) {
      kronrod[j] *= h;
      err = std::max(err, std::fabs(kronrod[j] - h * gauss[j]));
    }
    return err;
  }
};

}  // namespace

std::vector<double> integrate_rows(const std::function<void(double, double*)>& f, int n, double a,
                                   double b, double tolerance,
                                   const std::vector<double>& breakpoints, int* panels) {
  std::vector<double> total(static_cast<size_t>(std::max(n, 0)), 0.0);
  int used = 0;
  if (n > 0 && b > a) {
    panel_rule rule{f, n, std::vector<double>(n), std::vector<double>(n)};
    std::vector<double> k(n);
    const double span = b - a;
    // Depth-first halving; each pending panel with its depth.
    std::vector<std::pair<double, double>> stack;
    std::vector<int> depth;
    std::vector<double> cuts{a};
    for (double x : breakpoints)
      if (x > cuts.back() && x < b) cuts.push_back(x);
    cuts.push_back(b);
    for (size_t i = cuts.size() - 1; i > 0; --i) {
      stack.push_back({cuts[i - 1], cuts[i]});
      depth.push_back(0);
    }
    while (!stack.empty()) {
      const auto [lo, hi] = stack.back();
      const int d = depth.back();
      stack.pop_back();
      depth.pop_back();
      const double err = rule.apply(lo, hi, k);
      if (err > tolerance * (hi - lo) / span && d < 48 && hi - lo > 1e-300) {
        const double mid = 0.5 * (lo + hi);
        stack.push_back({mid, hi});
        depth.push_back(d + 1);
        stack.push_back({lo, mid});
        depth.push_back(d + 1);
        continue;
      }
      ++used;
      for (int j = 0; j < n; ++j) total[j] += k[j];
    }
  }
  if (panels) *panels = used;
  return total;
}

}  // namespace demography_model
