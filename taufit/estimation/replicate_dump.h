#ifndef TAUFIT_ESTIMATION_REPLICATE_DUMP_H
#define TAUFIT_ESTIMATION_REPLICATE_DUMP_H

#include <ostream>

#include "taufit/estimation/parameter_names.h"
#include "taufit/simulator/simulate_replicate.h"

// The header line of --dump-replicates: one column per refitted parameter
// (M only for the range expansion), then the frequencies of the classes a
// replicate fills, 1 .. min(K + 9, kRunArraySize - 1).
inline void write_replicate_dump_header(std::ostream& out, int K, bool with_M) {
  out << "attempt\tstatus";
  for (const demography_model::parameter& p : expansion_rows()) out << "\t" << p.name;
  if (with_M) out << "\t" << migration_row().name;
  out << "\tssd\tsteps\tpolymorphic sites";
  const int last = K + 9 < kRunArraySize - 1 ? K + 9 : kRunArraySize - 1;
  for (int i = 1; i <= last; ++i) out << "\tf" << i - 1;
  out << "\n";
}

#endif
