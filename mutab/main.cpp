#include <iostream>

#include "common/thread_start.h"
#include "mutab/command_line.h"
#include "mutab/driver.h"
#include "numeric/log_gamma.h"

int main(int argc, char** argv) {
  set_lgamma_arith(lgamma_arith::generator);
  // Without arguments the dialogue, as always.  With arguments the leading
  // options: --help, --version, or one task from the command line.
  const int status = argc > 1 ? run_mutab_command_line(argc, argv) : run_mutab();
  std::cout << thread_start::shortfall_message() << std::flush;
  return status;
}
