#ifndef COMMON_CONSOLE_H
#define COMMON_CONSOLE_H

#include <iostream>
#include <ostream>

// The console text of a run goes to console(): standard output, unless the
// calling thread has sent it elsewhere with a console_redirect.  A bootstrap
// on several threads collects each replicate's text this way and prints it
// in replicate order.

namespace console_detail {
inline thread_local std::ostream* redirected = nullptr;
}

inline std::ostream& console() {
  std::ostream* to = console_detail::redirected;
  return to ? *to : std::cout;
}

// Sends this thread's console text to `to` while it lives.
class console_redirect {
 public:
  explicit console_redirect(std::ostream& to) : previous_(console_detail::redirected) {
    console_detail::redirected = &to;
  }
  ~console_redirect() { console_detail::redirected = previous_; }
  console_redirect(const console_redirect&) = delete;
  console_redirect& operator=(const console_redirect&) = delete;

 private:
  std::ostream* previous_;
};

#endif
