#include "taufit/ratemodels/h_table_loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "common/rate_models.h"

namespace {

// Bytes a file may spend on one value with the white space around it, and
// on the two line reads that end a row (rest of the line, separator line;
// at most 19 characters and a line end each).  The generator writes about
// fifteen characters a value.
const long long kMaxValueBytes = 64;
const long long kMaxRowEndBytes = 2 * 21;
// Text after the last separator, which is never read.
const long long kMaxTrailingBytes = 4096;
// Longest word taken as a header number or a value; longer words are not
// numbers the generator writes.
const std::size_t kMaxWordLength = 128;

// A regular file read through a fixed buffer, never past a byte limit: the
// loader holds at most one buffer of text besides the table, whatever the
// file's size.  The parsing mirrors formatted extraction and a 20-character
// line buffer.
class table_text {
 public:
  explicit table_text(int fd) : fd_(fd), buf_(1 << 16) {}

  // Bytes beyond this many are taken as the end of the file.
  void set_limit(long long limit) { limit_ = limit; }
  long long consumed() const { return consumed_; }

  void skip_space() {
    int c;
    while ((c = peek()) != kEnd && std::isspace(c)) take();
  }

  // Optional sign and decimal digits; false when there are none or the
  // value does not fit.
  bool read_int(long& v) {
    skip_space();
    std::string token;
    if (peek() == '+' || peek() == '-') token.push_back(static_cast<char>(take()));
    const std::size_t sign = token.size();
    while (peek() != kEnd && std::isdigit(peek())) {
      if (token.size() == kMaxWordLength) return false;
      token.push_back(static_cast<char>(take()));
    }
    if (token.size() == sign) return false;
    errno = 0;
    v = std::strtol(token.c_str(), nullptr, 10);
    return errno != ERANGE;
  }

  // One value: a whitespace-delimited word that must be a finite number.
  // Values below the single-precision range become 0 or subnormal.
  bool read_float(float& v) {
    skip_space();
    std::string token;
    int c;
    while ((c = peek()) != kEnd && !std::isspace(c)) {
      if (token.size() == kMaxWordLength) return false;
      token.push_back(static_cast<char>(take()));
    }
    if (token.empty()) return false;
    char* end = nullptr;
    v = std::strtof(token.c_str(), &end);
    return end == token.c_str() + token.size() && std::isfinite(v);
  }

  // A line read into a 20-character buffer: fails when nothing at all can
  // be taken or when 19 characters are not followed by the line end.
  bool read_short_line(std::string& line) {
    line.clear();
    if (peek() == kEnd) return false;
    int c;
    while ((c = peek()) != kEnd) {
      if (c == '\n') {
        take();
        return true;
      }
      if (line.size() == 19) return false;
      line.push_back(static_cast<char>(take()));
    }
    return true;
  }

  // True when reading stopped at an error of the file system (not at the
  // end of the file or the limit).
  bool failed() const { return failed_; }

 private:
  static constexpr int kEnd = -1;

  int peek() {
    if (pos_ == len_ && !fill()) return kEnd;
    return static_cast<unsigned char>(buf_[pos_]);
  }
  int take() {
    const int c = peek();
    if (c != kEnd) {
      ++pos_;
      ++consumed_;
    }
    return c;
  }
  bool fill() {
    if (consumed_ >= limit_ || failed_) return false;
    const long long room = limit_ - consumed_;
    const std::size_t want =
        room < static_cast<long long>(buf_.size()) ? static_cast<std::size_t>(room) : buf_.size();
    for (;;) {
      const ssize_t got = ::read(fd_, buf_.data(), want);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) failed_ = true;
      if (got <= 0) return false;
      pos_ = 0;
      len_ = static_cast<std::size_t>(got);
      return true;
    }
  }

  int fd_;
  std::vector<char> buf_;
  std::size_t pos_ = 0, len_ = 0;
  long long consumed_ = 0;
  long long limit_ = std::numeric_limits<long long>::max();
  bool failed_ = false;
};

// Closes the descriptor whatever way the load ends.
struct fd_closer {
  int fd;
  ~fd_closer() {
    if (fd >= 0) ::close(fd);
  }
};

enum class load_result {
  ok,
  not_found,
  unopened,
  not_regular,
  unreadable_size,
  bad_size,
  too_large,
  too_small,
  no_memory,
  bad_row,
  read_error
};

struct load_report {
  load_result result = load_result::ok;
  long rows = 0;     // last row index announced
  long columns = 0;  // hit columns announced
  int error = 0;     // errno of a failed open or read
};

load_report load_file(Ex_HNum& t, const std::string& path, const h_table_needs& needs,
                      bool header_only = false) {
  load_report rep;
  t.release();
  // O_NONBLOCK: opening a FIFO without a writer must not wait; only regular
  // files are read, so the flag changes nothing else.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    rep.error = errno;
    rep.result = errno == ENOENT ? load_result::not_found : load_result::unopened;
    return rep;
  }
  fd_closer closer{fd};
  // A directory, a FIFO or a device (/dev/zero, /dev/urandom) has no end or
  // blocks: refused before anything is read.
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    rep.result = load_result::not_regular;
    return rep;
  }
  table_text text(fd);
  // The two numbers of the header come first; they cannot be far in.
  const long long header_limit = 4 * static_cast<long long>(kMaxWordLength);
  text.set_limit(header_limit);
  if (!text.read_int(rep.rows) || !text.read_int(rep.columns) ||
      text.consumed() >= header_limit) {
    rep.result = text.failed() ? load_result::read_error : load_result::unreadable_size;
    rep.error = text.failed() ? errno : 0;
    return rep;
  }
  const long C = rep.columns;
  // A long table (more sites than hit columns) stops at row C - 1.
  const bool long_table =
      rep.rows >= kLongHTableFrom && rep.rows >= C && C >= 1 && rep.rows <= kMaxHTableSites;
  const long R = long_table ? C - 1 : rep.rows;
  const long long size = st.st_size;
  // Every value takes at least two characters (a digit and a line end), so
  // a header promising more values than the file can hold is refused before
  // the square table is allocated.
  if (R < 0 || C < 1 || R > kMaxHTableSize || C > kMaxHTableSize ||
      static_cast<double>(R + 1) * static_cast<double>(C) * 2.0 > static_cast<double>(size)) {
    rep.result = load_result::bad_size;
    return rep;
  }
  // And a file far longer than its values can fill is not an H table.
  const long long justified = text.consumed() +
                              (R + 1) * (C * kMaxValueBytes + kMaxRowEndBytes) +
                              kMaxTrailingBytes;
  if (size > justified) {
    rep.result = load_result::too_large;
    return rep;
  }
  // A file that grows while it is read is still read no further.
  text.set_limit(justified);
  // A class of sites asks for a table of that many sites (a long table's
  // rows past C - 1 are zero); anything else for the rows themselves.
  if ((needs.rows_are_sites ? rep.rows : R) < needs.last_row || C < needs.hit_columns) {
    rep.result = load_result::too_small;
    return rep;
  }
  if (header_only) return rep;  // result ok: the header allows what is needed
  const int rows = static_cast<int>(R), cols = static_cast<int>(C);
  if (!t.allocate((rows > cols ? rows : cols) + 2)) {
    rep.result = load_result::no_memory;
    return rep;
  }
  t.last_diff = rows;
  t.n_hits = cols;
  std::string line;
  for (int i = 0; i <= rows; ++i) {
    bool ok = true;
    for (int j = 0; j < cols && ok; ++j) ok = text.read_float(t.table[i][j]);
    ok = ok && text.read_short_line(line) && text.read_short_line(line) && !line.empty() &&
         line[0] == '*';
    if (!ok) {
      rep.result = text.failed() ? load_result::read_error : load_result::bad_row;
      rep.error = text.failed() ? errno : 0;
      return rep;
    }
  }
  return rep;
}

// Messages shared by both loaders for everything but a missing file.
std::string failure_message(const load_report& rep, const std::string& path,
                            const h_table_needs& needs) {
  std::ostringstream out;
  switch (rep.result) {
    case load_result::unopened:
      out << "Hn: unable to open " << path << " (" << std::strerror(rep.error) << ")\n";
      break;
    case load_result::not_regular:
      out << "Hn: " << path << " is not a regular file\n";
      break;
    case load_result::read_error:
      out << "Hn: error reading " << path << " (" << std::strerror(rep.error) << ")\n";
      break;
    case load_result::unreadable_size:
      out << "Hn: unable to read the matrix size in " << path << "\n";
      break;
    case load_result::bad_size:
      out << "Hn: bad matrix size in " << path << " (last row " << rep.rows << ", "
          << rep.columns << " hit columns)\n";
      break;
    case load_result::too_large:
      out << "Hn: " << path << " is larger than a matrix of its size can be (last row "
                << rep.rows << ", " << rep.columns << " hit columns)\n";
      break;
    case load_result::too_small:
      out << "Hn: the matrix in " << path << " is too small for the model (last row "
          << rep.rows << ", " << rep.columns << " hit columns; needs last row "
          << needs.last_row << " and " << needs.hit_columns << " hit columns)\n";
      break;
    case load_result::bad_row:
      out << "Hn: matrix line separator not found in " << path << "\n";
      break;
    default:
      break;
  }
  return out.str();
}

}  // namespace

status load_h_table(Ex_HNum& table, int n, const std::string& prefix, const h_table_needs& needs) {
  table.n_sites = n;
  const std::string path = prefix + rate_models::class_table_name(n);
  load_report rep = load_file(table, path, needs);
  if (rep.result == load_result::ok) return status::success();
  if (rep.result == load_result::not_found)
    return status::failure(status_kind::missing_file,
                           "Hn input data file not found for n=" + std::to_string(n) + "\n");
  return status::failure(status_kind::bad_input, failure_message(rep, path, needs));
}

status load_h_table(Ex_HNum& table, const std::string& file_name, const std::string& prefix,
                    const h_table_needs& needs) {
  const std::string path = prefix + file_name;
  load_report rep = load_file(table, path, needs);
  if (rep.result == load_result::ok) return status::success();
  if (rep.result == load_result::not_found)
    return status::failure(status_kind::missing_file,
                           "Hn input data file not found: " + path + "\n");
  return status::failure(status_kind::bad_input, failure_message(rep, path, needs));
}

status check_h_table_size(const std::string& file_name, const std::string& prefix,
                          const h_table_needs& needs) {
  const std::string path = prefix + file_name;
  Ex_HNum unused;
  const load_report rep = load_file(unused, path, needs, true);
  if (rep.result != load_result::too_small) return status::success();
  return status::failure(status_kind::bad_input, failure_message(rep, path, needs));
}
