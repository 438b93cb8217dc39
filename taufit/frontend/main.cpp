#include "taufit/frontend/frontend.h"
#include "taufit/simulator/rates_log.h"

int main(int argc, char** argv) {
  start_rates_log();
  return run_taufit(argc, argv);
}
