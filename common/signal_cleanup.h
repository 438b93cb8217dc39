#ifndef COMMON_SIGNAL_CLEANUP_H
#define COMMON_SIGNAL_CLEANUP_H

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

// Temporary files that SIGINT or SIGTERM must not leave behind.  Files are
// written under a temporary name and renamed when whole; a run stopped by
// Ctrl-C or kill removes its temporaries and so leaves the previous files
// as they were.  The handler only calls unlink, signal and raise
// (async-signal-safe), then ends the program by the signal as before.
//
// Usage:
//   signal_cleanup::add(path.c_str());     // path stays alive until remove
//   ...  rename(path, final);  signal_cleanup::remove(path.c_str());
namespace signal_cleanup {

constexpr int kSlots = 16;  // a program has at most a few temporaries at once

inline std::atomic<const char*>* slots() {
  static std::atomic<const char*> registered[kSlots] = {};
  return registered;
}

extern "C" inline void remove_temporaries_and_end(int sig) {
  for (int i = 0; i < kSlots; ++i)
    if (const char* p = slots()[i].load()) ::unlink(p);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Installs the handler for SIGINT and SIGTERM once; a signal that the
// program was started with ignored (nohup, a background job) stays ignored.
inline void install() {
  static const bool installed = [] {
    for (int sig : {SIGINT, SIGTERM}) {
      struct sigaction old {};
      if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
      struct sigaction act {};
      act.sa_handler = remove_temporaries_and_end;
      sigemptyset(&act.sa_mask);
      ::sigaction(sig, &act, nullptr);
    }
    return true;
  }();
  (void)installed;
}

// Registers path (its characters must stay unchanged until remove); false
// when every slot is taken (the file is then not removed on a signal).
inline bool add(const char* path) {
  install();
  for (int i = 0; i < kSlots; ++i) {
    const char* expected = nullptr;
    if (slots()[i].compare_exchange_strong(expected, path)) return true;
  }
  return false;
}

inline void remove(const char* path) {
  for (int i = 0; i < kSlots; ++i) {
    const char* expected = path;
    slots()[i].compare_exchange_strong(expected, nullptr);
  }
}

// A new temporary name beside path: "<dir>/.<name>.tmp-<pid>-<n>", created
// empty with O_EXCL (never a file or link that someone else made) and
// registered for removal on a signal.  Empty on failure, errno set.
inline std::string make_temporary_beside(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temp =
        dir + "." + base + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return "";
    }
    ::close(fd);
    return temp;
  }
  errno = EEXIST;
  return "";
}

// True when a file at path would be replaced by a rename: it is missing or
// a regular file.  Devices, FIFOs and the like are written in place.
inline bool replaced_by_rename(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT;
  return S_ISREG(st.st_mode);
}

}  // namespace signal_cleanup

#endif
