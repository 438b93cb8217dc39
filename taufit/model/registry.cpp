// The registry of demographic models: one line per model.
#include "taufit/model/registry.h"

namespace demography_model {

// Resolves model names to shared instances. The table built here drives the rest: find_model scans
// it by name, and parse_model_list walks it to expand "all" and to list the known names in its
// error text.
const std::vector<const demography*>& all_models() {
  static const std::vector<const demography*> models = {
      &constant_model(),
      &demographic_model(),
      &exponential_model(),
      &spatial_model(),
  };
  return models;
}

const demography* find_model(const std::string& name) {
  for (const demography* m : all_models())
    if (name == m->name()) return m;
  return nullptr;
}

model_list parse_model_list(const std::string& text) {
  model_list out;
  auto add = [&out](const demography* m) {
    // Comparing addresses is enough, as each model has one instance: "spatial,both" gives spatial,
    // then demographic.
    for (const demography* have : out.models)
      if (have == m) return;
    out.models.push_back(m);
  };
  std::string known;
  for (const demography* m : all_models()) known += std::string(m->name()) + ", ";
  known += "both, all";
  size_t from = 0;
  for (;;) {
    const size_t comma = text.find(',', from);
    // With no comma left the count is npos, which takes the rest of the text; an empty text or a
    // trailing comma thus ends in an empty name and an error.
    const std::string name = text.substr(from, comma == std::string::npos ? comma : comma - from);
    if (name == "both") {
      add(&demographic_model());
      add(&spatial_model());
    } else if (name == "all") {
      for (const demography* m : all_models()) add(m);
    } else if (const demography* m = find_model(name)) {
      add(m);
    } else {
      // Drops the models already accepted, so a failure never returns a partial list.
      out.models.clear();
      out.error =
          name.empty() ? "an empty model name in '" + text + "'" : "unknown model '" + name + "'";
      out.error += "; the models are " + known;
      return out;
    }
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return out;
}

}  // namespace demography_model
