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

// The bootstrap's record (bootstrap_fit) holds a model's values in its
// table's order: as the model's parameter vector, and back (each value
// rounded to the record's single precision).  The bootstrap reads the
// expansion's rows at their places in every expansion model's table
// (kFitTau, kFitTheta0, kFitTheta1, then kFitM: tested).
inline std::vector<double> values_of(const bootstrap_fit& f) {
  return std::vector<double>(f.value.begin(), f.value.end());
}
inline bootstrap_fit fit_from(const std::vector<double>& v) {
  bootstrap_fit f;
  for (double x : v) f.value.push_back(static_cast<float>(x));
  return f;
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
