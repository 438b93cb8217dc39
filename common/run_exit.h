#ifndef COMMON_RUN_EXIT_H
#define COMMON_RUN_EXIT_H

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <ostream>
#include <vector>

// One way for every program to end at once (a bad input value, exhausted
// memory, a full matrix).  std::exit does not destroy the run's local
// streams, so the result and summary streams register here and are flushed
// at exit: the files keep what was written before the end.
//
// Usage:
//   register_exit_flush(&out);   ...   unregister_exit_flush(&out);
//   end_program();               // flush, exit status 0
//   end_program(2);              // flush, exit status 2
//   set_end_hook(hook);          // tests/fuzzing: hook(status) instead of std::exit

// Called by end_program after the flush, instead of std::exit.  It may throw
// to unwind back to its caller (the program state is then that of a program
// that ended); if it returns, the program exits after all.
using end_hook = void (*)(int status);

namespace run_exit_detail {
// The registered streams; null while none is registered.  Never destroyed
// by a static destructor (the exit-time flush may run after them); freed
// when the last stream leaves, so that a program that ends normally holds
// no block at exit.
inline std::vector<std::ostream*>*& registry() {
  static std::vector<std::ostream*>* registered = nullptr;
  return registered;
}
inline void flush_all() {
  std::cout.flush();
  if (std::vector<std::ostream*>* v = registry())
    for (std::ostream* s : *v) s->flush();
}
inline end_hook& current_hook() {
  static end_hook hook = nullptr;
  return hook;
}
}  // namespace run_exit_detail

inline void register_exit_flush(std::ostream* s) {
  static const bool installed = (std::atexit(run_exit_detail::flush_all) == 0);
  (void)installed;
  std::vector<std::ostream*>*& v = run_exit_detail::registry();
  if (!v) v = new std::vector<std::ostream*>;
  v->push_back(s);
}

inline void unregister_exit_flush(std::ostream* s) {
  std::vector<std::ostream*>*& v = run_exit_detail::registry();
  if (!v) return;
  v->erase(std::remove(v->begin(), v->end(), s), v->end());
  if (v->empty()) {
    delete v;
    v = nullptr;
  }
}

// Installs hook (null: plain std::exit again); returns the previous one.
inline end_hook set_end_hook(end_hook hook) {
  end_hook previous = run_exit_detail::current_hook();
  run_exit_detail::current_hook() = hook;
  return previous;
}

// Ends the program with the given exit status after flushing std::cout and
// the registered streams.
[[noreturn]] inline void end_program(int status) {
  run_exit_detail::flush_all();
  if (end_hook hook = run_exit_detail::current_hook()) hook(status);
  std::exit(status);
}

// Ends the program with exit status 0 (the status of every taufit ending).
[[noreturn]] inline void end_program() { end_program(0); }

#endif
