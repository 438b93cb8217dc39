#include "taufit/ratemodels/h_table_loader.h"

// Placeholders until the loaders are written.
int load_h_table(Ex_HNum&, int, const std::string&) { return 0; }
int load_h_table(Ex_HNum&, const std::string&, const std::string&) { return 0; }
