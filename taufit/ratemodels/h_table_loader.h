#ifndef TAUFIT_RATEMODELS_H_TABLE_LOADER_H
#define TAUFIT_RATEMODELS_H_TABLE_LOADER_H

#include <string>

#include "common/status.h"
#include "taufit/ratemodels/ex_hnum.h"

// What the caller will read from a loaded table: rows 0 .. last_row and hit
// columns 0 .. hit_columns - 1.  A file announcing less is refused before
// anything is allocated, so later reads never leave the loaded part.
struct h_table_needs {
  int last_row = 0;
  int hit_columns = 0;
  // last_row is the sites of a rate class: a long table (see below) of that
  // many sites will do, whatever its last row.  Otherwise the rows must be
  // there.
  bool rows_are_sites = false;
};

// Largest row index or column count accepted in a table header (the
// generator writes at most 4000 columns); bigger headers are refused.
const int kMaxHTableSize = 4000;
// A table of more than kLongHTableFrom - 1 sites (up to kMaxHTableSites) and
// C hit columns stops at row min(sites, C - 1): no more sites can differ
// after C - 1 hits.  Its first header number is its sites.  Shorter tables
// have a row for every number of sites, as always.
const int kLongHTableFrom = 960;
const int kMaxHTableSites = 20000;

// Loads the class table of n sites from prefix + "H" + n + ".txt"
// (rate_models::class_table_name).
// A failure carries the message that says why ("Hn: ...", a whole line).
// Only regular files are read (a directory, FIFO or device is refused
// before any read), and a file longer than the values its header announces
// could fill is refused before the table is allocated; the file is read
// through a fixed buffer, never whole into memory.
status load_h_table(Ex_HNum& table, int n, const std::string& prefix,
                    const h_table_needs& needs = h_table_needs());

// Loads a table from prefix + file_name (the n-rate model's table).
status load_h_table(Ex_HNum& table, const std::string& file_name, const std::string& prefix,
                    const h_table_needs& needs = h_table_needs());

// Whether the header of the table at prefix + file_name announces what
// needs asks for: a failure (the loader's "too small" message) only when it
// announces less; any other fault is left to the load, which reports it.
// Only the header is read.
status check_h_table_size(const std::string& file_name, const std::string& prefix,
                          const h_table_needs& needs);

#endif
