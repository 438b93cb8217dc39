#ifndef TAUFIT_ESTIMATION_SCRATCH_FILES_H
#define TAUFIT_ESTIMATION_SCRATCH_FILES_H

#include <string>
#include <vector>

// Files written under fixed names in the working directory: taufit's rates
// log "gamma_distr.txt", the gamma check file "test_gam.txt", the summary
// file "glob_res.xl", and mutab's gamma rate file "gamma_r.txt".  An input
// or H-table file that is one of them would be overwritten by a run, so
// such a file is refused.

// The fixed name of the file that `path` is, or "" when it is none of
// them.  Only an existing file can be one: it is compared by identity
// (device and inode) with each of the files that exist here, so "./x",
// links and paths through other directories are seen through.
// `others` are more names to compare with (the run's result file).
std::string scratch_file_named(const std::string& path,
                               const std::vector<std::string>& others = {});

#endif
