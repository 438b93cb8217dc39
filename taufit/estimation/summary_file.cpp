#include "taufit/estimation/summary_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {

// Buffers still open when the program ends (std::exit destroys no local
// object): their unfinished lines are appended at exit.  Null while none is
// open, so that a program that ends normally holds no block at exit.
std::vector<summary_buffer*>*& open_buffers() {
  static std::vector<summary_buffer*>* list = nullptr;
  return list;
}

void close_open_buffers() {
  // close() takes each buffer off the list, and frees the list with the last.
  while (open_buffers()) open_buffers()->back()->close();
}

mode_t current_umask() {
  const mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

int open_for_append(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = ENOSPC;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Creates path holding header, in one step: the header is written to a
// private file beside it, which is then linked under the final name; link
// fails when the name exists, so of two runs that start together exactly
// one creates the file, and neither sees it without its header.  Where the
// file system has no links, O_CREAT | O_EXCL and one write do nearly as
// well.  0, or the errno of the failure; EEXIST when another run was first.
int create_with_header(const std::string& path, const std::string& header) {
  std::string tmpl = path + ".XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  const int tmp = ::mkstemp(name.data());
  if (tmp < 0) return errno;
  int error = 0;
  // The permissions a plain creation would give (mkstemp gives 0600).
  if (::fchmod(tmp, 0666 & ~current_umask()) != 0 || !write_all(tmp, header.data(), header.size()))
    error = errno;
  if (::close(tmp) != 0 && error == 0) error = errno;
  if (error == 0 && ::link(name.data(), path.c_str()) != 0) {
    error = errno;
    if (error != EEXIST) {
      // No links here: exclusive creation, then the header in one write.
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0666);
      if (fd < 0) {
        error = errno;
      } else {
        error = write_all(fd, header.data(), header.size()) ? 0 : errno;
        if (::close(fd) != 0 && error == 0) error = errno;
      }
    }
  }
  ::unlink(name.data());
  return error;
}

}  // namespace

bool summary_buffer::open(const std::string& path, const std::string& header) {
  close();
  failed_ = false;
  error_ = 0;
  fd_ = open_for_append(path);
  if (fd_ < 0 && errno == ENOENT) {
    const int created = create_with_header(path, header);
    if (created != 0 && created != EEXIST) {
      fail(created);
      return false;
    }
    fd_ = open_for_append(path);
  }
  if (fd_ < 0) {
    fail(errno);
    return false;
  }
  // Opened without waiting (a FIFO without a reader fails at once); the
  // writes may wait again.  A device such as /dev/null is taken as it is.
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags != -1) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
  static const bool handler = std::atexit(close_open_buffers) == 0;
  (void)handler;
  if (!open_buffers()) open_buffers() = new std::vector<summary_buffer*>;
  open_buffers()->push_back(this);
  return true;
}

bool summary_buffer::close() {
  if (fd_ < 0) {
    pending_.clear();
    return !failed_;
  }
  if (!pending_.empty()) {
    if (pending_.back() != '\n') pending_ += '\n';
    if (!append(pending_)) fail(errno);
    pending_.clear();
  }
  if (::close(fd_) != 0) fail(errno);
  fd_ = -1;
  if (std::vector<summary_buffer*>*& list = open_buffers()) {
    list->erase(std::remove(list->begin(), list->end(), this), list->end());
    if (list->empty()) {
      delete list;
      list = nullptr;
    }
  }
  return !failed_;
}

void summary_buffer::fail(int error) {
  if (!failed_) error_ = error;
  failed_ = true;
}

bool summary_buffer::append(const std::string& text) {
  return write_all(fd_, text.data(), text.size());
}

int summary_buffer::overflow(int c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  pending_.push_back(traits_type::to_char_type(c));
  ++put_;
  return c;
}

std::streamsize summary_buffer::xsputn(const char* s, std::streamsize n) {
  pending_.append(s, static_cast<std::size_t>(n));
  put_ += n;
  return n;
}

int summary_buffer::sync() {
  const std::size_t end = pending_.rfind('\n');
  if (end == std::string::npos) return 0;
  if (fd_ < 0) {
    pending_.erase(0, end + 1);
    fail(EBADF);
    return -1;
  }
  const bool ok = append(pending_.substr(0, end + 1));
  if (!ok) fail(errno);
  pending_.erase(0, end + 1);
  return ok ? 0 : -1;
}

summary_buffer::pos_type summary_buffer::seekoff(off_type off, std::ios_base::seekdir dir,
                                                 std::ios_base::openmode which) {
  if (off == 0 && dir == std::ios_base::cur && (which & std::ios_base::out)) return pos_type(put_);
  return pos_type(off_type(-1));
}
