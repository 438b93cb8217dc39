#ifndef TAUFIT_MODEL_REGISTRY_H
#define TAUFIT_MODEL_REGISTRY_H

#include <string>
#include <vector>

#include "taufit/model/demography.h"

// Every demographic model taufit knows, one line each in registry.cpp.
// Adding a model: one file (say taufit/model/logistic.cpp) defining a class
// derived from demography and a function returning its one instance, its
// test, and one line in registry.cpp.

namespace demography_model {

// One instance of each model (defined in the model's own file).
const demography& constant_model();     // theta(s) = theta0
const demography& demographic_model();  // theta1 for s < tau, theta0 after
const demography& exponential_model();  // theta1 (theta0/theta1)^(s/tau) for s < tau
const demography& spatial_model();      // islands of theta1 linked by M until tau

// All models, in the order constant, demographic, exponential, spatial.
const std::vector<const demography*>& all_models();
// The model of that name, or nullptr.
const demography* find_model(const std::string& name);

// A list such as "demographic,exponential,constant": names separated by
// commas, each model once, in the order given; "both" stands for
// demographic,spatial and "all" for every model.  On an unknown or empty
// name, models is empty and error says which (e.g. "unknown model 'logistc';
// the models are constant, demographic, exponential, spatial, both, all").
struct model_list {
  std::vector<const demography*> models;
  std::string error;
};
model_list parse_model_list(const std::string& text);

}  // namespace demography_model

#endif
