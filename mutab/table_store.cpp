/*
 * Puts files in place whole and tells whether a table on disk still matches its settings. An
 * AtomicFile goes through open, writes to file() and commit; on any other path discard deletes the
 * temporary file. write_settings stores the caller's settings followed by the table's size and
 * hash, and table_is_current rebuilds that text from the table as it now stands and compares the
 * two byte for byte.
 */
#include "mutab/table_store.h"

#include "common/signal_cleanup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// The same start value and prime as the digest of write_H, so a digest taken while writing equals
// one read back from the file.
const unsigned long long kFnvStart = 0xcbf29ce484222325ULL;
const unsigned long long kFnvPrime = 0x100000001b3ULL;

std::string hex16(unsigned long long v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", v);
  return buf;
}

std::string reason(int err) { return err != 0 ? std::strerror(err) : "unknown error"; }

// Size and hash of a regular file; false when it cannot be read whole.
bool digest_of(const std::string& path, TableDigest& d) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  unsigned long long h = kFnvStart, bytes = 0;
  char buf[1 << 16];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
    bytes += got;
    for (size_t i = 0; i < got; ++i) h = (h ^ static_cast<unsigned char>(buf[i])) * kFnvPrime;
  }
  const bool ok = !std::ferror(f);
  std::fclose(f);
  d.bytes = bytes;
  d.fnv1a = h;
  return ok;
}

std::string digest_lines(const TableDigest& d) {
  return "bytes " + std::to_string(d.bytes) + "\nfnv1a64 " + hex16(d.fnv1a) + "\n";
}

bool regular_file(const std::string& path, long long* size = nullptr) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (size) *size = st.st_size;
  return true;
}

}  // namespace

AtomicFile::~AtomicFile() { discard(); }

// Does nothing when no file is held, so open and the destructor call it unconditionally. The name
// stays registered for signal cleanup until the unlink is done.
void AtomicFile::discard() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    signal_cleanup::remove(temp_.c_str());
  }
  temp_.clear();
}

bool AtomicFile::open(const std::string& path, std::string& error) {
  discard();
  path_ = path;
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // For "out/t.txt" in process 77 the first name is "out/.t.txt.tmp-77-0". Staying in the
    // target's directory keeps the later rename within one directory.
    temp_ = dir + "." + base + ".tmp-" + std::to_string(::getpid()) + "-" +
            std::to_string(counter++);
    // Ctrl-C or kill while the table is written removes it.  Registered
    // before the file is made, so that no signal falls between the two; a
    // file of this name that the open below finds can only be one left by
    // an earlier process of this pid, as safe to remove.
    signal_cleanup::add(temp_.c_str());
    // O_EXCL: never write through a name that someone else made.
    const int fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      const int err = errno;
      signal_cleanup::remove(temp_.c_str());
      temp_.clear();
      // The name is taken: the next round tries the next counter value.
      if (err == EEXIST) continue;
      error = reason(err);
      return false;
    }
    file_ = ::fdopen(fd, "w");
    if (!file_) {
      error = reason(errno);
      ::close(fd);
      ::unlink(temp_.c_str());
      signal_cleanup::remove(temp_.c_str());
      temp_.clear();
      return false;
    }
    return true;
  }
  error = "no free temporary name";
  return false;
}

bool AtomicFile::commit(std::string& error) {
  if (!file_) {
    error = "not open";
    return false;
  }
  // Cleared so that a failure that sets no errno is not reported with a stale one. The first
  // failure's reason is kept, as later calls may change errno.
  errno = 0;
  bool ok = std::fflush(file_) == 0 && ::fsync(::fileno(file_)) == 0;
  int err = errno;
  if (std::fclose(file_) != 0 && ok) {
    ok = false;
    err = errno;
  }
  // fclose ends the stream even when it fails, so the pointer is dropped before discard could
  // close it again.
  file_ = nullptr;
  if (ok && ::rename(temp_.c_str(), path_.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    error = reason(err);
    discard();
    return false;
  }
  signal_cleanup::remove(temp_.c_str());
  // The temporary name is gone after the rename; an empty temp_ leaves the destructor nothing to
  // unlink.
  temp_.clear();
  return true;
}

std::string settings_file_name(const std::string& table) { return table + ".settings"; }

bool table_is_current(const std::string& table, const std::string& settings) {
  const std::string record = settings_file_name(table);
  long long size = 0;
  // A record over 65536 bytes counts as no match and is not read.
  if (!regular_file(record, &size) || size > (1 << 16) || !regular_file(table)) return false;
  std::ifstream in(record, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  TableDigest d;
  if (!in || !digest_of(table, d)) return false;
  return text.str() == settings + digest_lines(d);
}

bool write_settings(const std::string& table, const std::string& settings, const TableDigest& d,
                    std::string& error) {
  AtomicFile out;
  if (!out.open(settings_file_name(table), error)) return false;
  const std::string text = settings + digest_lines(d);
  if (std::fwrite(text.data(), 1, text.size(), out.file()) != text.size()) {
    error = reason(errno);
    // The destructor of out removes the temporary file here, and an earlier record stays as it
    // was.
    return false;
  }
  return out.commit(error);
}

std::string float_text(float v) {
  char buf[32];
  // 0.1f stops at 6 digits with "0.1"; 9 significant digits are enough for any finite float. A NaN
  // equals nothing, so it runs through all four rounds.
  for (int digits = 6; digits <= 9; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, static_cast<double>(v));
    if (std::strtof(buf, nullptr) == v) break;
  }
  return buf;
}

std::string hash_of_values(const double* v, int n) {
  unsigned long long h = kFnvStart;
  for (int i = 0; i < n; ++i) {
    unsigned char bytes[sizeof(double)];
    // Hashing the bits tells 0.0 from -0.0, and the result depends on the machine's byte order.
    std::memcpy(bytes, &v[i], sizeof bytes);
    for (unsigned char c : bytes) h = (h ^ c) * kFnvPrime;
  }
  return hex16(h);
}
