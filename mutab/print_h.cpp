#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "mutab/format_g.h"
#include "mutab/mutabn.h"

namespace {

// Collects the text and hands it to the file in large blocks.  Remembers
// the first failed write and its reason; counts and hashes what it wrote.
class BlockWriter {
 public:
  BlockWriter(std::FILE* f, bool hash) : f_(f), hash_on_(hash) { buf_.reserve(kBlock + 64); }
  ~BlockWriter() { flush(); }
  void put(const char* s, size_t n) {
    buf_.append(s, n);
    if (buf_.size() >= kBlock) flush();
  }
  void put_int(int v) {
    char tmp[16];
    const int len = std::snprintf(tmp, sizeof tmp, "%d", v);
    put(tmp, static_cast<size_t>(len));
  }
  void flush() {
    if (f_ && !buf_.empty()) {
      if (hash_on_)
        for (unsigned char c : buf_) hash_ = (hash_ ^ c) * 0x100000001b3ULL;  // FNV-1a
      bytes_ += buf_.size();
      if (ok_ && std::fwrite(buf_.data(), 1, buf_.size(), f_) != buf_.size()) {
        ok_ = false;
        error_ = errno;
      }
    }
    buf_.clear();
  }
  bool ok() const { return ok_; }
  int error() const { return error_; }
  TableDigest digest() const { return {bytes_, hash_}; }

 private:
  static const size_t kBlock = 1 << 20;
  std::FILE* f_;
  bool hash_on_;
  std::string buf_;
  bool ok_ = true;
  int error_ = 0;
  unsigned long long bytes_ = 0;
  unsigned long long hash_ = 0xcbf29ce484222325ULL;
};

std::string reason(int err) { return err != 0 ? std::strerror(err) : "write failed"; }

}  // namespace

bool write_H(mutabn& engine, int n, std::FILE* f, std::string* error, TableDigest* digest) {
  if (engine.n_cur < n) engine.p_val(n, 0, 0);  // header and rows agree on C
  const int cols = engine.n_cols;
  BlockWriter out(f, digest != nullptr);
  out.put_int(n);
  out.put("\n", 1);
  out.put_int(cols);
  out.put("\n", 1);
  char num[kFormatGMax + 2];
  for (int k = 0; k <= n; ++k) {
    for (int j = 0; j < cols; ++j) {
      int len = format_g(engine.p_val(n, k, j), num);
      num[len++] = '\n';
      out.put(num, static_cast<size_t>(len));
    }
    out.put("* nb diffs:", 11);
    out.put_int(k);
    out.put("\n", 1);
  }
  out.flush();
  if (digest) *digest = out.digest();
  if (!out.ok()) {
    if (error) *error = reason(out.error());
    return false;
  }
  return true;
}

bool print_H(mutabn& engine, int n, const char* file, std::string* error) {
  std::FILE* f = std::fopen(file, "w");
  if (!f) {
    const int err = errno;
    // The values are still requested, so the matrix is brought up to n all
    // the same.
    if (engine.n_cur < n) engine.p_val(n, 0, 0);
    if (error) *error = reason(err);
    return false;
  }
  bool ok = write_H(engine, n, f, error);
  // A full disk may only show when the last block leaves the buffer.
  errno = 0;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    if (error) *error = reason(errno);
  }
  return ok;
}

bool print_H(const char* file) { return print_H(My_H, n_loci, file); }
