#ifndef MISMATCH_TEXT_COLUMNS_H
#define MISMATCH_TEXT_COLUMNS_H

// Reading the lines of the small tables mismatch takes (groups, regions,
// haplotype counts): one rule for all of them.

#include <string>
#include <vector>

namespace mismatch {

// The text without blanks, tabs and carriage returns at either end.
std::string trim(const std::string& s);

// The columns of a line: split at tabs when the line has one (names may then
// hold blanks), otherwise at runs of blanks; empty fields are dropped.
std::vector<std::string> columns_of(const std::string& line);

}  // namespace mismatch

#endif
