#include <cstdio>
#include <cstring>
#include <string>

#include "mutab/format_g.h"
#include "mutab/mutabn.h"

namespace {

// Collects the text and hands it to the file in large blocks.
class BlockWriter {
 public:
  explicit BlockWriter(std::FILE* f) : f_(f) { buf_.reserve(kBlock + 64); }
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
    if (f_ && !buf_.empty()) std::fwrite(buf_.data(), 1, buf_.size(), f_);
    buf_.clear();
  }

 private:
  static const size_t kBlock = 1 << 20;
  std::FILE* f_;
  std::string buf_;
};

}  // namespace

void print_H(mutabn& engine, int n, const char* file) {
  // A file that cannot be created is not reported; the values are still
  // requested, so the matrix is brought up to n all the same.
  std::FILE* f = std::fopen(file, "w");
  if (engine.n_cur < n) engine.p_val(n, 0, 0);  // header and rows agree on C
  const int cols = engine.n_cols;
  {
    BlockWriter out(f);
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
  }
  if (f) std::fclose(f);
}

void print_H(const char* file) { print_H(My_H, n_loci, file); }
