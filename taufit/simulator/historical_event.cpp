/*
 * Prints an event as labelled lines, starting with a newline and ending without one, so the caller
 * closes the last line.
 */
#include "taufit/simulator/historical_event.h"

#include <ostream>

std::ostream& operator<<(std::ostream& os, const THistoricalEvent& e) {
  os << "\nTime            : " << e.time
     << "\nSource          : " << e.source
     << "\nSink            : " << e.sink
     << "\nMigrants        : " << e.migrants
     << "\nNew size        : " << e.new_size
     << "\nNew growth rate : " << e.new_growth_rate;
  return os;
}
