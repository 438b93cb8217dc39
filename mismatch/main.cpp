/*
 * Passes the standard streams to run_cli and returns its result as the exit status.
 */
#include <iostream>

#include "mismatch/mismatch.h"

int main(int argc, char** argv) { return mismatch::run_cli(argc, argv, std::cout, std::cerr); }
