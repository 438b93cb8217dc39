#ifndef TAUFIT_ESTIMATION_PARAMETER_NAMES_H
#define TAUFIT_ESTIMATION_PARAMETER_NAMES_H

#include <ostream>
#include <string>
#include <vector>

#include "taufit/bootstrap/bootstrap_steps.h"
#include "taufit/model/registry.h"

// The run's parameters as its outputs name them, from the model layer's
// tables (taufit/model): the expansion's rows tau, theta0 and theta1, which
// the sudden and the spatial fit share, and the row the spatial model adds
// to them (M).  The keys of the JSON, the run report's words, the result
// file's labels and the replicate dump's columns come from here.

inline const std::vector<demography_model::parameter>& expansion_rows() {
  return demography_model::expansion_parameters();
}

// The spatial model's row after the expansion's: its migration M = 2Nm.
inline const demography_model::parameter& migration_row() {
  return demography_model::spatial_model().parameters()[expansion_rows().size()];
}

// The names of rows joined by ", " ("tau, theta0, theta1"): the run
// report's legend after a point's values.
inline std::string names_of(const std::vector<demography_model::parameter>& rows) {
  std::string s;
  for (size_t k = 0; k < rows.size(); ++k) s += (k ? ", " : "") + rows[k].name;
  return s;
}

// The bootstrap's record (bootstrap_fit) holds a slot for each row of the
// spatial model's table (tau, theta0, theta1, M, in that order): a model's
// parameter p is the slot of its name there (nullptr when it has none).
inline float* slot_of(bootstrap_fit& f, const demography_model::parameter& p) {
  float* const slots[4] = {&f.tau, &f.theta0, &f.theta1, &f.M};
  const int k = demography_model::spatial_model().index_of(p.name);
  return k >= 0 && k < 4 ? slots[k] : nullptr;
}

// The record as the model's parameter vector, and back (each value rounded
// to the record's single precision).
inline std::vector<double> values_of(const demography_model::demography& model, bootstrap_fit f) {
  std::vector<double> v;
  for (const demography_model::parameter& p : model.parameters()) {
    const float* s = slot_of(f, p);
    v.push_back(s ? *s : 0.0);
  }
  return v;
}
inline void put_values(const demography_model::demography& model, const std::vector<double>& v,
                       bootstrap_fit& f) {
  const std::vector<demography_model::parameter>& ps = model.parameters();
  for (size_t k = 0; k < ps.size() && k < v.size(); ++k)
    if (float* s = slot_of(f, ps[k])) *s = static_cast<float>(v[k]);
}

// The result file's "Estimated parameters:" block: one line "\t<label>=\t<value>"
// a parameter of rows, values in their order, then an empty line.
inline void write_estimated_parameters(std::ostream& out,
                                       const std::vector<demography_model::parameter>& rows,
                                       const float* values) {
  out << "Estimated parameters:" << "\n";
  for (size_t k = 0; k < rows.size(); ++k)
    out << "\t" << rows[k].label << "=\t" << values[k] << "\n";
  out << "\n";
}

#endif
