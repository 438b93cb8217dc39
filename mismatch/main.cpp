/*
 * Hands the arguments to run_cli, prints the thread shortfall message and returns run_cli's
 * status.
 */
#include <iostream>

#include "common/thread_start.h"
#include "mismatch/mismatch.h"

int main(int argc, char** argv) {
  const int status = mismatch::run_cli(argc, argv, std::cout, std::cerr);
  std::cout << thread_start::shortfall_message() << std::flush;
  return status;
}
