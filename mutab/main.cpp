#include "mutab/driver.h"
#include "numeric/log_gamma.h"

int main() {
  set_lgamma_arith(lgamma_arith::generator);
  return run_mutab();
}
