#ifndef TAUFIT_SIMULATOR_HISTORICAL_EVENT_H
#define TAUFIT_SIMULATOR_HISTORICAL_EVENT_H

#include <iosfwd>

#include "taufit/simulator/containers.h"

// A dated demographic event: at `time` generations before the present,
// `migrants` move from deme `source` to deme `sink`, which takes `new_size`
// (relative to its current size) and `new_growth_rate`.
struct THistoricalEvent {
  int time;
  int source;
  int sink;
  float migrants;
  float new_size;
  float new_growth_rate;
};

// Events are ordered by time.
template <>
struct MY_SortKey<THistoricalEvent> {
  static int key(const THistoricalEvent& e) { return e.time; }
};

using TEventArray = MY_TSArrayAsVector<THistoricalEvent>;

// One labelled line per field, each preceded by a newline.
std::ostream& operator<<(std::ostream& os, const THistoricalEvent& e);

#endif
