/*
 * Tells whether a path leads to one of a few working-directory files by comparing what the file
 * system reports for both.
 */
#include "taufit/estimation/scratch_files.h"

#include <sys/stat.h>

#include <iterator>

namespace {

const char* const kScratchNames[] = {"gamma_distr.txt", "test_gam.txt", "glob_res.xl",
                                     "gamma_r.txt"};

}  // namespace

std::string scratch_file_named(const std::string& path, const std::vector<std::string>& others) {
  struct stat target;
  if (path.empty() || ::stat(path.c_str(), &target) != 0) return "";
  std::vector<std::string> names(std::begin(kScratchNames), std::end(kScratchNames));
  names.insert(names.end(), others.begin(), others.end());
  for (const std::string& name : names) {
    struct stat st;
    // A name that does not exist here fails stat and is passed over; inode numbers repeat across
    // devices, so both must agree.
    if (::stat(name.c_str(), &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino)
      return name;
  }
  return "";
}
