#ifndef TAUFIT_ESTIMATION_RUN_EXIT_H
#define TAUFIT_ESTIMATION_RUN_EXIT_H

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <ostream>
#include <vector>

// A bad input value or exhausted memory ends taufit at once with exit status
// 0.  std::exit does not destroy the run's local streams, so the result and
// summary streams register here and are flushed at exit: the files keep what
// was written before the end.

namespace run_exit_detail {
inline std::vector<std::ostream*>& streams() {
  // Never destroyed: the exit-time flush may run after static destructors.
  static std::vector<std::ostream*>* registered = new std::vector<std::ostream*>;
  return *registered;
}
inline void flush_all() {
  std::cout.flush();
  for (std::ostream* s : streams()) s->flush();
}
}  // namespace run_exit_detail

inline void register_exit_flush(std::ostream* s) {
  static const bool installed = (std::atexit(run_exit_detail::flush_all) == 0);
  (void)installed;
  run_exit_detail::streams().push_back(s);
}

inline void unregister_exit_flush(std::ostream* s) {
  auto& v = run_exit_detail::streams();
  v.erase(std::remove(v.begin(), v.end(), s), v.end());
}

// Ends the program with exit status 0 after flushing the registered streams.
[[noreturn]] inline void end_program() {
  run_exit_detail::flush_all();
  std::exit(0);
}

#endif
