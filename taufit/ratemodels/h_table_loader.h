#ifndef TAUFIT_RATEMODELS_H_TABLE_LOADER_H
#define TAUFIT_RATEMODELS_H_TABLE_LOADER_H

#include <string>

#include "taufit/ratemodels/ex_hnum.h"

// Loads the class table of n sites from prefix + "H" + n + ".txt".
// 1 = loaded, 0 = failure (after the loader's own console message).
int load_h_table(Ex_HNum& table, int n, const std::string& prefix);

// Loads a table from prefix + file_name (the n-rate model's table).
int load_h_table(Ex_HNum& table, const std::string& file_name, const std::string& prefix);

#endif
