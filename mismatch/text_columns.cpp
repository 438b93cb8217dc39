/*
 * Cuts a line into trimmed fields: a line with a tab splits at tabs only, so fields may hold
 * blanks, and other lines split at white space.
 */
#include "mismatch/text_columns.h"

#include <sstream>

namespace mismatch {

std::string trim(const std::string& s) {
  const std::size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  const std::size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

std::vector<std::string> columns_of(const std::string& line) {
  std::vector<std::string> cols;
  if (line.find('\t') != std::string::npos) {
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t')) {
      field = trim(field);
      // Empty fields are dropped, so doubled tabs add no column.
      if (!field.empty()) cols.push_back(field);
    }
  } else {
    std::istringstream in(line);
    std::string word;
    while (in >> word) cols.push_back(word);
  }
  return cols;
}

}  // namespace mismatch
