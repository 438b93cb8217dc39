#ifndef TAUFIT_ESTIMATION_PARAMETER_NAMES_H
#define TAUFIT_ESTIMATION_PARAMETER_NAMES_H

#include <ostream>
#include <vector>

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
