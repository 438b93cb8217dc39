#include "taufit/ratemodels/h_table_loader.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>

namespace {

// The file's text with a read position; the parsing mirrors formatted
// extraction and a 20-character line buffer.
class table_text {
 public:
  explicit table_text(std::string text) : s_(std::move(text)) {}

  void skip_space() {
    while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
  }

  // Optional sign and decimal digits; false when there are none or the
  // value does not fit.
  bool read_int(long& v) {
    skip_space();
    std::size_t start = pos_;
    if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
    std::size_t digits = pos_;
    while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    if (pos_ == digits) return false;
    std::string token = s_.substr(start, pos_ - start);
    errno = 0;
    v = std::strtol(token.c_str(), nullptr, 10);
    return errno != ERANGE;
  }

  // One value: a whitespace-delimited word that must be a finite number.
  // Values below the single-precision range become 0 or subnormal.
  bool read_float(float& v) {
    skip_space();
    std::size_t start = pos_;
    while (pos_ < s_.size() && !std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    if (pos_ == start) return false;
    std::string token = s_.substr(start, pos_ - start);
    char* end = nullptr;
    v = std::strtof(token.c_str(), &end);
    return end == token.c_str() + token.size() && std::isfinite(v);
  }

  // A line read into a 20-character buffer: fails when nothing at all can
  // be taken or when 19 characters are not followed by the line end.
  bool read_short_line(std::string& line) {
    line.clear();
    if (pos_ >= s_.size()) return false;
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == '\n') {
        ++pos_;
        return true;
      }
      if (line.size() == 19) return false;
      line.push_back(c);
      ++pos_;
    }
    return true;
  }

  std::size_t size() const { return s_.size(); }

 private:
  std::string s_;
  std::size_t pos_ = 0;
};

enum class load_result { ok, not_found, unreadable_size, bad_size, too_small, no_memory, bad_row };

struct load_report {
  load_result result = load_result::ok;
  long rows = 0;     // last row index announced
  long columns = 0;  // hit columns announced
};

load_report load_file(Ex_HNum& t, const std::string& path, const h_table_needs& needs) {
  load_report rep;
  t.release();
  std::ifstream in(path);
  if (!in) {
    rep.result = load_result::not_found;
    return rep;
  }
  std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  table_text text(std::move(content));
  if (!text.read_int(rep.rows) || !text.read_int(rep.columns)) {
    rep.result = load_result::unreadable_size;
    return rep;
  }
  const long R = rep.rows, C = rep.columns;
  // Every value takes at least two characters (a digit and a line end), so
  // a header promising more values than the file can hold is refused before
  // the square table is allocated.
  if (R < 0 || C < 1 || R > kMaxHTableSize || C > kMaxHTableSize ||
      static_cast<double>(R + 1) * static_cast<double>(C) * 2.0 > static_cast<double>(text.size())) {
    rep.result = load_result::bad_size;
    return rep;
  }
  if (R < needs.last_row || C < needs.hit_columns) {
    rep.result = load_result::too_small;
    return rep;
  }
  const int rows = static_cast<int>(R), cols = static_cast<int>(C);
  if (!t.allocate((rows > cols ? rows : cols) + 2)) {
    rep.result = load_result::no_memory;
    return rep;
  }
  t.last_diff = rows;
  t.n_hits = cols;
  std::string line;
  for (int i = 0; i <= rows; ++i) {
    for (int j = 0; j < cols; ++j) {
      if (!text.read_float(t.table[i][j])) {
        rep.result = load_result::bad_row;
        return rep;
      }
    }
    if (!text.read_short_line(line) || !text.read_short_line(line) || line.empty() ||
        line[0] != '*') {
      rep.result = load_result::bad_row;
      return rep;
    }
  }
  return rep;
}

// Messages shared by both loaders for the checks on the header.
bool report_header(const load_report& rep, const std::string& path, const h_table_needs& needs) {
  switch (rep.result) {
    case load_result::unreadable_size:
      std::cout << "Hn: unable to read the matrix size in " << path << "\n";
      return true;
    case load_result::bad_size:
      std::cout << "Hn: bad matrix size in " << path << " (last row " << rep.rows << ", "
                << rep.columns << " hit columns)\n";
      return true;
    case load_result::too_small:
      std::cout << "Hn: the matrix in " << path << " is too small for the model (last row "
                << rep.rows << ", " << rep.columns << " hit columns; needs last row "
                << needs.last_row << " and " << needs.hit_columns << " hit columns)\n";
      return true;
    default:
      return false;
  }
}

}  // namespace

int load_h_table(Ex_HNum& table, int n, const std::string& prefix, const h_table_needs& needs) {
  table.n_sites = n;
  std::ostringstream name;
  name << prefix << "H" << n << ".txt";
  const std::string path = name.str();
  load_report rep = load_file(table, path, needs);
  if (rep.result == load_result::ok) return 1;
  if (rep.result == load_result::not_found)
    std::cout << "Hn input data file not found for n=" << n << "\n";
  else if (rep.result == load_result::bad_row)
    std::cout << "Hn: matrix line separator not found" << n << "\n";
  else
    report_header(rep, path, needs);
  return 0;
}

int load_h_table(Ex_HNum& table, const std::string& file_name, const std::string& prefix,
                 const h_table_needs& needs) {
  const std::string path = prefix + file_name;
  load_report rep = load_file(table, path, needs);
  if (rep.result == load_result::ok) return 1;
  if (rep.result == load_result::not_found)
    std::cout << "Hn input data file not found for n=" << path << "\n";
  else if (rep.result == load_result::bad_row)
    std::cout << "Hn: matrix line separator not found in " << path << "\n";
  else
    report_header(rep, path, needs);
  return 0;
}
