/*
 * Passes the arguments and standard streams to run_cli and returns its status.
 */
#include <iostream>

#include "abcfit/frontend/cli.h"

int main(int argc, char** argv) { return abcfit::run_cli(argc, argv, std::cout, std::cerr); }
