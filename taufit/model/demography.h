#ifndef TAUFIT_MODEL_DEMOGRAPHY_H
#define TAUFIT_MODEL_DEMOGRAPHY_H

#include <string>
#include <vector>

// Demographic models seen through a pair of genes, one type for all of them.
//
// Units: s = 2 u t back in time (u the mutation rate per generation and
// sequence), theta = 2 N u.  The pair is hit by mutations at rate 1 per unit
// of s, so with its coalescence time S the number of hits is Poisson(S):
//   P(j hits) = integral_0^inf f(s) e^-s s^j / j! ds,
// where f is the density of S.  For a single population whose size history is
// theta(s), f(s) = exp(-L(s)) / theta(s) with L(s) = integral_0^s du/theta(u).
//
// A model is a name, its parameters (names, bounds, starting values), its hit
// distribution and the genealogy a simulator must draw.  Parameter values are
// a std::vector<double> in the order of parameters().  Models are stateless
// and shared (registry.h); every member is const and thread-safe.

namespace demography_model {

// One parameter of a model.
struct parameter {
  std::string name;    // "tau", "theta0", "theta1", "M": the key in every output
  std::string label;   // its column label in the result files ("Tau", "Theta_0", ...)
  double lower = 0.0;  // the model's range: values below (or not a number) are
  double upper = 0.0;  // moved to lower; upper is +infinity for every model here
  std::string unit;    // what it measures, in docs/taufit.md's units ("2ut", "2Nu", "2Nm")
  std::string symbol;  // its symbol in figures, as TeX mathematics (\tau, \theta_0, M)
};

// A population size history theta(s) in epochs: epoch e holds from
// start[e] to the next start (the last one for ever) with
//   theta(s) = theta[e] * exp(-growth[e] * (s - start[e]))
// (growth > 0: the population grew towards the present).  The first epoch
// starts at s = 0.
struct size_epoch {
  double start = 0.0;
  double theta = 1.0;
  double growth = 0.0;  // per unit of s
};
using size_history = std::vector<size_epoch>;

// L(s) = integral_0^s du / theta(u), in closed form epoch by epoch.
double coalescence_intensity(const size_history& history, double s);
// Its inverse: the s at which L(s) = x (x >= 0).  A standard coalescent
// (k lineages joining at rate k(k-1)/2) dated in units of L and mapped through
// this is the coalescent of the history (time rescaling, Griffiths and Tavare
// 1994).  +infinity when L stays below x for ever (a growth that never ends).
double time_of_intensity(const size_history& history, double x);

// What a coalescent simulator must draw for a sample (all genes sampled in
// one deme at s = 0).
struct genealogy_plan {
  enum class kind {
    panmictic,  // one population of size history `history`
    islands,    // until `islands_until`: the sample's deme is one of `demes`
                // (the simulator's choice; infinitely many in the hit
                // distribution) demes of theta `theta_deme` exchanging
                // M = 2 N m migrants per generation (a lineage leaves its deme
                // at rate M / (2 theta_deme) per unit of s); from then on
                // every lineage is in one population of size history
                // `history` (its epochs start at islands_until or later)
  };
  kind shape = kind::panmictic;
  size_history history;
  double islands_until = 0.0;
  double theta_deme = 0.0;
  double M = 0.0;
};

// Mean and variance of the number of differences between two genes, from a
// mismatch distribution (frequencies of 0, 1, 2, ... differences; they need
// not add up to one).
struct mismatch_moments {
  double mean = 0.0;
  double variance = 0.0;
};
mismatch_moments moments_of(const std::vector<double>& frequencies);

// How a local fit moves through a model's parameters (search_model in
// taufit/estimation/model_fit.h): a coordinate search, then a bounded
// optimiser on the logarithms restarted along the ridges.  Vectors of
// first_step and relative are indexed as parameters().
struct search_plan {
  std::vector<int> order;           // the parameters in the order the search moves them
  std::vector<double> first_step;   // the search's first step of each parameter
  std::vector<bool> relative;       // its convergence measured as step / (value + 1)
  // Directions (in logarithms, one value a parameter) along which the data
  // tell the parameters apart poorly: the optimiser restarts from its best
  // point moved half a unit both ways along each.
  std::vector<std::vector<double>> ridges;
};

class demography {
 public:
  virtual ~demography() = default;

  // The name of --expansion and of the outputs ("constant", "demographic",
  // "exponential", "spatial") and a line that says what the model is.
  virtual const char* name() const = 0;
  virtual const char* description() const = 0;
  virtual const std::vector<parameter>& parameters() const = 0;
  int parameter_count() const { return static_cast<int>(parameters().size()); }
  // Index of the parameter called name, -1 when the model has none.
  int index_of(const std::string& name) const;

  // Moves p into the model's range (each value to its bounds, and the
  // model's own constraints, e.g. theta1 >= theta0 for an expansion).
  // p must hold parameter_count() values.
  virtual void clamp(std::vector<double>& p) const;

  // Starting values of a fit from the data's moments (moment estimates where
  // the model has them), in range.
  virtual std::vector<double> start(const mismatch_moments& m) const = 0;

  // P(j hits) for j = 0 .. n - 1 (infinitely many sites: the probability
  // that the pair differs at j sites); p in range (see clamp).  Accurate to
  // 1e-10 absolute per class or better.
  virtual std::vector<double> hit_distribution(const std::vector<double>& p, int n) const = 0;

  // Number of hit classes that hold all but `tail` of the probability (at
  // least 1, at most limit; limit + 1 when even limit classes leave more).
  int hit_count(const std::vector<double>& p, double tail, int limit) const;

  // The genealogy a simulator draws under p (in range).
  virtual genealogy_plan genealogy(const std::vector<double>& p) const = 0;

  // The local fit's plan; by default the parameters in order, first steps
  // of 1, absolute convergence, no ridges.
  virtual search_plan local_search() const;
};

// The rows tau, theta0 and theta1 (in that order) of every expansion's
// parameter table: the sudden, the exponential and the spatial model's (the
// spatial one adds M), and theta0 alone for constant size.
const std::vector<parameter>& expansion_parameters();

// A growth from theta0 (before tau) to theta1 (now) over the time tau: the
// parameter table above, theta1 >= theta0, and Rogers' moment start
// (expansion_start).  The base of the sudden and the exponential models.
class expansion_model : public demography {
 public:
  const std::vector<parameter>& parameters() const override { return expansion_parameters(); }
  void clamp(std::vector<double>& p) const override;
  std::vector<double> start(const mismatch_moments& m) const override;
};

// Shared pieces of the closed forms (hits.cpp), for models and tests.
//
// geometric_hits(theta, n): the constant-size (Watterson 1975) distribution
//   g(k) = theta^k / (1 + theta)^(k + 1).
std::vector<double> geometric_hits(double theta, int n);
// two_phase_hits: a pair in a deme of theta1 that it leaves (one lineage
// migrating for good) at rate M/theta1 until tau, then a population of theta0
// (M = 0: the sudden expansion of Rogers and Harpending 1992).
std::vector<double> two_phase_hits(double tau, double theta0, double theta1, double M, int n);
// expansion_start(m): Rogers' (1995) moment estimates of a sudden expansion,
//   {tau, theta0, theta1} with theta0 = sqrt(v - mean) and tau = mean -
//   theta0 (each at least 1e-3, theta0 = 1e-3 when v <= mean), theta1 =
//   max(100, 10 mean) (the two moments do not identify it).
std::vector<double> expansion_start(const mismatch_moments& m);
// poisson_row(x, n): e^-x x^j / j! for j = 0 .. n - 1, from the mode
//   outwards (no underflow of e^-x for large x).
void poisson_row(double x, int n, double* out);

}  // namespace demography_model

#endif
