#include "mutab/command_line.h"
#include "mutab/driver.h"
#include "numeric/log_gamma.h"

int main(int argc, char** argv) {
  set_lgamma_arith(lgamma_arith::generator);
  // Without arguments the dialogue, as always.  With arguments the leading
  // options: --help, --version, or one task from the command line.
  if (argc > 1) return run_mutab_command_line(argc, argv);
  return run_mutab();
}
