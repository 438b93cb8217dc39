#include "taufit/frontend/frontend.h"

int main(int argc, char** argv) { return taufit_main(argc, argv); }
