#include "taufit/frontend/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

struct fd_closer {
  int fd;
  ~fd_closer() { ::close(fd); }
};

}  // namespace

input_status read_input_file(const std::string& name, std::string& text, int& error) {
  text.clear();
  error = 0;
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return input_status::unopened;
  }
  fd_closer closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    error = errno;
    return input_status::unopened;
  }
  if (S_ISDIR(st.st_mode)) {
    error = EISDIR;
    return input_status::unopened;
  }
  if (S_ISFIFO(st.st_mode)) {
    // A FIFO opened without blocking before its writer has come reads as empty at once
    // (no writer yet means end of file): wait for the writer with a blocking open.
    int waited;
    do {
      waited = ::open(name.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) {
      error = errno;
      return input_status::unopened;
    }
    ::close(closer.fd);
    closer.fd = waited;
  } else {
    // Reads wait for data again.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  std::vector<char> buf(1 << 16);
  for (;;) {
    const ssize_t got = ::read(closer.fd, buf.data(), buf.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = errno;
      text.clear();
      return input_status::read_error;
    }
    if (got == 0) return input_status::ok;
    if (static_cast<long long>(text.size()) + got > kMaxInputBytes) {
      text.clear();
      return input_status::too_large;
    }
    text.append(buf.data(), static_cast<std::size_t>(got));
  }
}
