#include "taufit/estimation/scratch_files.h"

#include <sys/stat.h>

namespace {

const char* const kScratchNames[] = {"gamma_distr.txt", "test_gam.txt", "glob_res.xl",
                                     "gamma_r.txt"};

}  // namespace

std::string scratch_file_named(const std::string& path) {
  struct stat target;
  if (path.empty() || ::stat(path.c_str(), &target) != 0) return "";
  for (const char* name : kScratchNames) {
    struct stat st;
    if (::stat(name, &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino)
      return name;
  }
  return "";
}
