#include <malloc.h>

#include "taufit/frontend/frontend.h"

int main(int argc, char** argv) {
  // Each simulated replicate builds and frees its trees.  With glibc's
  // default trim threshold a bootstrap whose heap top is free after each
  // replicate (the --threads path) hands the memory back to the system and
  // takes it again every time: half its time went to brk and page faults.
  // Keeping up to 256 MB of freed memory changes no result.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_TOP_PAD, 16 << 20);
  return taufit_main(argc, argv);
}
