// The size histories abcfit simulates, their parameters and default priors,
// and the shape of a sample.

#include <cmath>

#include "abcfit/abcfit.h"
#include "taufit/model/registry.h"

namespace abcfit {

namespace {

// Default priors: log-uniform over ranges scaled by the sample's mean
// number of differences m (sizes and times in the same mutational units).
// A sudden expansion has E[differences] = tau + theta0 for large theta1, so
// tau and theta0 range around m; theta1 reaches far above it (the larger it
// is, the more star-like the genealogy); M is 2Nm itself.  Constant size:
// E[differences] = theta0 with infinitely many sites, more with rate
// heterogeneity and repeated hits.  Model "" stands for any model.
struct PriorScale {
  const char* model;
  const char* parameter;
  double low, high;
  bool scaled;
};
const PriorScale kPriorScales[] = {
    {"constant", "theta0", 0.1, 10.0, true},
    {"", "tau", 0.02, 3.0, true},
    {"", "theta0", 0.005, 3.0, true},
    {"", "theta1", 0.5, 500.0, true},
    {"", "M", 0.1, 100.0, false},
};

Parameter parameter_of(const std::string& model, const std::string& name) {
  for (const PriorScale& p : kPriorScales)
    if ((p.model == model || p.model[0] == 0) && p.parameter == name) return {name, p.low, p.high, p.scaled};
  return {name, 0.1, 10.0, true};  // a parameter new to the registry: a wide range around m
}

std::vector<Model> from_registry() {
  std::vector<Model> out;
  for (const demography_model::demography* d : demography_model::all_models()) {
    Model m;
    m.name = d->name();
    m.description = d->description();
    m.definition = d;
    for (const demography_model::parameter& p : d->parameters()) m.parameters.push_back(parameter_of(m.name, p.name));
    out.push_back(m);
  }
  return out;
}

std::uint64_t fnv(std::uint64_t h, const void* data, std::size_t size) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    h ^= p[i];
    h *= 1099511628211ULL;
  }
  return h;
}

}  // namespace

const std::vector<Model>& models() {
  static const std::vector<Model> all = from_registry();
  return all;
}

const Model* find_model(const std::string& name) {
  for (const Model& m : models())
    if (m.name == name) return &m;
  return nullptr;
}

// The registry's genealogy plan as the simulator's history: a panmictic
// plan is its size history; islands add the demes' epoch in front.
History Model::history(const std::vector<double>& values, int demes) const {
  const demography_model::genealogy_plan plan = definition->genealogy(values);
  History h;
  if (plan.shape == demography_model::genealogy_plan::kind::islands) {
    h.epochs.push_back({0, plan.theta_deme, 0});
    h.demes = demes;
    h.migration = plan.M;
    h.island_until = plan.islands_until;
  }
  for (const demography_model::size_epoch& e : plan.history) h.epochs.push_back({e.start, e.theta, e.growth});
  return h;
}

bool Model::allowed(const std::vector<double>& values) const {
  std::vector<double> clamped = values;
  definition->clamp(clamped);
  return clamped == values;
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
