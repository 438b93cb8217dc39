// The size histories abcfit simulates, their parameters and default priors,
// and the shape of a sample.

#include <cmath>

#include "abcfit/abcfit.h"

namespace abcfit {

namespace {

// Default priors: log-uniform over ranges scaled by the sample's mean
// number of differences m (sizes and times in the same mutational units).
// A sudden expansion has E[differences] = tau + theta0 for large theta1, so
// tau and theta0 range around m; theta1 reaches far above it (the larger it
// is, the more star-like the genealogy); M is 2Nm itself.
const Parameter kTau{"tau", 0.02, 3.0, true};
const Parameter kTheta0{"theta0", 0.005, 3.0, true};
const Parameter kTheta1{"theta1", 0.5, 500.0, true};

History constant(const std::vector<double>& v, int) { return History{{{0, v[0], 0}}, 0, 0, 0}; }

// theta1 for s < tau, theta0 before.
History sudden(const std::vector<double>& v, int) {
  return History{{{0, v[2], 0}, {v[0], v[1], 0}}, 0, 0, 0};
}

// From theta0 at tau to theta1 now: theta(s) = theta1 exp(-g s) with
// g = ln(theta1 / theta0) / tau for s < tau, theta0 before.
History exponential(const std::vector<double>& v, int) {
  const double g = std::log(v[2] / v[1]) / v[0];
  return History{{{0, v[2], g}, {v[0], v[1], 0}}, 0, 0, 0};
}

// The range expansion: the sample in one deme of `demes` demes of size
// theta1 exchanging M = 2Nm migrants until tau, then one deme of theta0.
History spatial(const std::vector<double>& v, int demes) {
  return History{{{0, v[2], 0}, {v[0], v[1], 0}}, demes, v[3], v[0]};
}

const std::vector<Model> kModels = {
    {"constant", "constant size theta", {{"theta", 0.1, 10.0, true}}, constant},
    {"demographic", "sudden expansion: theta0 until tau, then theta1", {kTau, kTheta0, kTheta1}, sudden},
    {"exponential", "exponential growth from theta0 at tau to theta1 now", {kTau, kTheta0, kTheta1},
     exponential},
    {"spatial", "range expansion: demes of theta1 linked by M = 2Nm until tau, then theta0",
     {kTau, kTheta0, kTheta1, {"M", 0.1, 100.0, false}}, spatial},
};

std::uint64_t fnv(std::uint64_t h, const void* data, std::size_t size) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    h ^= p[i];
    h *= 1099511628211ULL;
  }
  return h;
}

}  // namespace

const std::vector<Model>& models() { return kModels; }

const Model* find_model(const std::string& name) {
  for (const Model& m : kModels)
    if (m.name == name) return &m;
  return nullptr;
}

std::vector<Prior> priors_for(const std::vector<std::string>& names, double m,
                              const std::vector<Prior>& given) {
  std::vector<Prior> out;
  const double scale = m > 0 ? m : 1.0;
  for (const std::string& name : names) {
    const Model* model = find_model(name);
    if (!model) throw Error("unknown model '" + name + "'");
    for (const Parameter& p : model->parameters) {
      Prior prior{name, p.name, p.low_scale, p.high_scale};
      if (p.scaled) {
        prior.low *= scale;
        prior.high *= scale;
      }
      out.push_back(prior);
    }
  }
  for (const Prior& g : given) {
    bool matched = false;
    for (Prior& p : out)
      if (p.parameter == g.parameter && (g.model.empty() || g.model == p.model)) {
        p.low = g.low;
        p.high = g.high;
        matched = true;
      }
    if (!matched)
      throw Error("--prior " + (g.model.empty() ? "" : g.model + ".") + g.parameter +
                  ": no model asked for has that parameter");
  }
  return out;
}

std::uint64_t Shape::fingerprint() const {
  std::uint64_t h = 1469598103934665603ULL;
  const std::uint64_t head[3] = {n, sites, deletion == Deletion::Complete ? 1u : 0u};
  h = fnv(h, head, sizeof head);
  for (std::size_t c : special_columns) {
    const std::uint64_t v = c;
    h = fnv(h, &v, sizeof v);
  }
  return fnv(h, special.cells.data(), special.cells.size());
}

Shape shape_of(const Matrix& data, Deletion deletion) {
  Shape s;
  s.n = data.n;
  s.sites = data.columns;
  s.deletion = deletion;
  for (std::size_t c = 0; c < data.columns; ++c)
    for (std::size_t i = 0; i < data.n; ++i)
      if (data.at(i, c) > kT) {
        s.special_columns.push_back(c);
        break;
      }
  const std::size_t P = s.special_columns.size();
  s.special.n = data.n;
  s.special.columns = P;
  s.special.cells.resize(data.n * P);
  for (std::size_t i = 0; i < data.n; ++i)
    for (std::size_t k = 0; k < P; ++k) s.special.cells[i * P + k] = data.at(i, s.special_columns[k]);
  return s;
}

}  // namespace abcfit
