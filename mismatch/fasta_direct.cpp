// The direct FASTA reader (fasta_direct.h): one pass, one byte per site.

#include "mismatch/fasta_direct.h"

#include "common/thread_start.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unordered_set>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace mismatch {

namespace {

// Site code of each byte in a sequence line: a base, missing, a gap, a
// blank to skip, or a byte this reader leaves to the general one.
constexpr std::uint8_t kSkip = 0xfe, kOther = 0xff;

struct Codes {
  std::array<std::uint8_t, 256> site;
  std::array<std::uint8_t, 256> t_or_u;  // 1: T, 2: U (either case)
  Codes() {
    site.fill(kOther);
    t_or_u.fill(0);
    auto both = [this](char c, std::uint8_t v) {
      site[static_cast<unsigned char>(c)] = v;
      site[static_cast<unsigned char>(c - 'A' + 'a')] = v;
    };
    both('A', kA);
    both('C', kC);
    both('G', kG);
    both('T', kT);
    both('U', kT);
    for (char c : {'R', 'Y', 'S', 'W', 'K', 'M', 'B', 'D', 'H', 'V', 'N'}) both(c, kMissing);
    site['?'] = kMissing;
    site['-'] = kGap;
    // A carriage return is taken only at the end of a line (CR LF), where
    // line() removes it.
    for (char c : {' ', '\t'}) site[static_cast<unsigned char>(c)] = kSkip;
    t_or_u['T'] = t_or_u['t'] = 1;
    t_or_u['U'] = t_or_u['u'] = 2;
  }
};

const Codes& codes() {
  static const Codes c;
  return c;
}

// A sequence line's bytes [q, end) to site codes at out: the number
// written, or -1 for a byte this reader leaves to the general one; t_or_u
// gathers the line's T and U flags.  Portable, a byte at a time.
std::ptrdiff_t translate_plain(const char* q, const char* end, std::uint8_t* out, unsigned& t_or_u) {
  const Codes& k = codes();
  std::uint8_t* const start = out;
  unsigned tu = 0;
  for (; q < end; ++q) {
    const unsigned char c = static_cast<unsigned char>(*q);
    const std::uint8_t v = k.site[c];
    if (v >= kSkip) {
      if (v == kOther) return -1;
      continue;
    }
    tu |= k.t_or_u[c];
    *out++ = v;
  }
  t_or_u |= tu;
  return out - start;
}

#if defined(__x86_64__)
// The same 64 bytes at a time with AVX-512 VBMI's byte permutation as the
// table (the 128 ASCII codes in two registers); a piece with blanks goes
// byte by byte.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) std::ptrdiff_t translate_vbmi(
    const char* q, const char* end, std::uint8_t* out, unsigned& t_or_u) {
  const Codes& k = codes();
  const __m512i lo = _mm512_loadu_si512(k.site.data());
  const __m512i hi = _mm512_loadu_si512(k.site.data() + 64);
  const __m512i other = _mm512_set1_epi8(static_cast<char>(kOther));
  const __m512i skip = _mm512_set1_epi8(static_cast<char>(kSkip));
  const __m512i upper_t = _mm512_set1_epi8('T'), lower_t = _mm512_set1_epi8('t');
  const __m512i upper_u = _mm512_set1_epi8('U'), lower_u = _mm512_set1_epi8('u');
  std::uint8_t* const start = out;
  unsigned tu = 0;
  while (q < end) {
    const std::size_t left = static_cast<std::size_t>(end - q);
    const std::size_t take = left < 64 ? left : 64;
    const __mmask64 in = take == 64 ? ~__mmask64{0} : (__mmask64{1} << take) - 1;
    const __m512i v = _mm512_maskz_loadu_epi8(in, q);
    const __m512i code = _mm512_permutex2var_epi8(lo, v, hi);
    // Bytes above 127 and those the table refuses.
    if ((_mm512_movepi8_mask(v) | _mm512_mask_cmpeq_epi8_mask(in, code, other)) != 0) return -1;
    if (_mm512_mask_cmpeq_epi8_mask(in, code, skip) != 0) {
      const std::ptrdiff_t got = translate_plain(q, q + take, out, tu);
      if (got < 0) return -1;
      out += got;
    } else {
      _mm512_mask_storeu_epi8(out, in, code);
      out += take;
      if ((_mm512_cmpeq_epi8_mask(v, upper_t) | _mm512_cmpeq_epi8_mask(v, lower_t)) & in) tu |= 1;
      if ((_mm512_cmpeq_epi8_mask(v, upper_u) | _mm512_cmpeq_epi8_mask(v, lower_u)) & in) tu |= 2;
    }
    q += take;
  }
  t_or_u |= tu;
  return out - start;
}
#endif

using Translate = std::ptrdiff_t (*)(const char*, const char*, std::uint8_t*, unsigned&);

Translate best_translate() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vbmi"))
    return &translate_vbmi;
#endif
  return &translate_plain;
}

bool plain_name_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::strchr("._|#~@!$%&^", c) != nullptr;
}

// The lines of a FASTA text, one at a time, into an alignment.  Besides
// what the direct reader takes (fasta_direct.h), a line must pass the
// general reader's checks, so that a file read here is one it would read
// alike: printable ASCII and tabs, a carriage return only before the line
// end, and header labels (the header after '>', trimmed) that differ in
// more than case.
class Lines {
 public:
  // false: a line this reader does not take.
  bool line(const char* p, const char* end) {
    if (end > p && end[-1] == '\r') --end;
    const char* q = p;
    while (q < end && (*q == ' ' || *q == '\t')) ++q;
    if (q < end && *q == '>') return q == p && header(q + 1, end);  // "  >" is the general reader's
    if (!row_) return q == end;  // text before the first header: the general reader's message
    const std::size_t old = row_->size();
    row_->resize(old + static_cast<std::size_t>(end - q));
    const std::ptrdiff_t got = translate_(q, end, row_->data() + old, t_or_u_);
    if (got < 0) return false;
    row_->resize(old + static_cast<std::size_t>(got));
    return true;
  }

  // The lines of the text that follows this one's (read apart): false when
  // a label comes in both.
  bool append(Lines&& later) {
    for (const std::string& label : later.labels_)
      if (!labels_.insert(label).second) return false;
    for (std::size_t i = 0; i < later.a_.rows.size(); ++i) {
      a_.names.push_back(std::move(later.a_.names[i]));
      a_.rows.push_back(std::move(later.a_.rows[i]));
    }
    t_or_u_ |= later.t_or_u_;
    row_ = nullptr;
    return true;
  }

  bool finish(Alignment& out) {
    if (a_.rows.empty() || t_or_u_ == 3) return false;
    const std::size_t n = a_.rows.front().size();
    if (n == 0) return false;
    for (const auto& r : a_.rows)
      if (r.size() != n) return false;
    out = std::move(a_);
    out.format = Format::Fasta;
    return true;
  }

 private:
  bool header(const char* q, const char* end) {
    for (const char* c = q; c < end; ++c) {
      const unsigned char b = static_cast<unsigned char>(*c);
      if (!((b >= 0x20 && b < 0x7f) || b == '\t')) return false;
    }
    // The label as the general reader compares names: trimmed, folded.
    const char* lb = q;
    const char* le = end;
    while (lb < le && (*lb == ' ' || *lb == '\t')) ++lb;
    while (le > lb && (le[-1] == ' ' || le[-1] == '\t')) --le;
    std::string folded(lb, le);
    for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!labels_.insert(std::move(folded)).second) return false;
    // The name: the header up to its first blank.
    const char* name_end = lb;
    while (name_end < end && *name_end != ' ' && *name_end != '\t') ++name_end;
    if (name_end == lb) return false;
    for (const char* c = lb; c < name_end; ++c)
      if (!plain_name_char(static_cast<unsigned char>(*c))) return false;
    if (row_ && a_.rows.size() == 1) width_ = row_->size();
    a_.names.emplace_back(lb, name_end);
    a_.rows.emplace_back();
    row_ = &a_.rows.back();
    if (width_ > 0) row_->reserve(width_);
    return true;
  }

  Alignment a_;
  Translate translate_ = best_translate();
  unsigned t_or_u_ = 0;
  std::size_t width_ = 0;
  std::vector<std::uint8_t>* row_ = nullptr;
  std::unordered_set<std::string> labels_;
};

}  // namespace

bool read_fasta_direct(const std::string& text, Alignment& out) {
  Lines lines;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char* line_end =
        static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (!line_end) line_end = end;
    if (!lines.line(p, line_end)) return false;
    p = line_end + 1;
  }
  return lines.finish(out);
}

namespace {

// The whole lines of a piece of text into lines; returns the offset of the
// first byte not taken (the start of a line cut by the piece's end).
bool take_lines(const char* base, std::size_t filled, Lines& lines, std::size_t& start) {
  start = 0;
  while (const char* nl = static_cast<const char*>(std::memchr(base + start, '\n', filled - start))) {
    if (!lines.line(base + start, nl)) return false;
    start = static_cast<std::size_t>(nl - base) + 1;
  }
  return true;
}

// Bytes [from, to) of a plain file, a piece at a time (to: the end of the
// file, or the start of a line).
bool read_range(int fd, std::uint64_t from, std::uint64_t to, Lines& lines) {
  std::vector<char> buf(std::size_t{1} << 20);
  std::size_t have = 0;
  std::uint64_t at = from;
  while (at < to) {
    if (have == buf.size()) buf.resize(2 * buf.size());
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buf.size() - have, to - at));
    const ssize_t got = ::pread(fd, buf.data() + have, want, static_cast<off_t>(at));
    if (got <= 0) return false;  // a fault, or the file changed while read
    at += static_cast<std::uint64_t>(got);
    const std::size_t filled = have + static_cast<std::size_t>(got);
    std::size_t start = 0;
    if (!take_lines(buf.data(), filled, lines, start)) return false;
    have = filled - start;
    std::memmove(buf.data(), buf.data() + start, have);
  }
  // A last line without its line end.
  return have == 0 || lines.line(buf.data(), buf.data() + have);
}

// A plain file of at least this size is read in two halves side by side
// (each half's rows are also new memory to fault in: about two thirds of
// the reading's time).
constexpr std::uint64_t kSplitBytes = std::uint64_t{8} << 20;

// The start of the first header line at or after offset `from`; 0 when
// there is none.
std::uint64_t header_after(int fd, std::uint64_t from, std::uint64_t size) {
  std::vector<char> buf(std::size_t{1} << 16);
  for (std::uint64_t at = from - 1; at + 1 < size;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), size - at));
    const ssize_t got = ::pread(fd, buf.data(), want, static_cast<off_t>(at));
    if (got < 2) return 0;
    for (ssize_t i = 0; i + 1 < got; ++i)
      if (buf[static_cast<std::size_t>(i)] == '\n' && buf[static_cast<std::size_t>(i) + 1] == '>')
        return at + static_cast<std::uint64_t>(i) + 1;
    at += static_cast<std::uint64_t>(got) - 1;
  }
  return 0;
}

bool read_plain_halves(const std::string& path, std::uint64_t size, Alignment& out, bool& done) {
  done = false;
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close_fd{fd};
  const std::uint64_t middle = header_after(fd, size / 2, size);
  if (middle == 0) return false;  // no header past the middle: read in one
  done = true;
  Lines first, second;
  bool second_ok = false;
  auto read_second = [&] { second_ok = read_range(fd, middle, size, second); };
  std::vector<std::thread> pool;
  const bool started = thread_start::try_start(pool, read_second);
  const bool first_ok = read_range(fd, 0, middle, first);
  if (started) pool.front().join();
  else read_second();
  return first_ok && second_ok && first.append(std::move(second)) && first.finish(out);
}

}  // namespace

bool read_fasta_file_direct(const std::string& path, std::uint64_t max_bytes, Alignment& out,
                            unsigned threads) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) > max_bytes)
    return false;
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  if (threads >= 2 && size >= kSplitBytes) {
    // A plain file (not gzip: its data cannot be entered in the middle).
    unsigned char magic[2] = {0, 0};
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
      if (std::fread(magic, 1, 2, f) != 2) magic[0] = 0;
      std::fclose(f);
    }
    if (!(magic[0] == 0x1f && magic[1] == 0x8b)) {
      bool done = false;
      const bool ok = read_plain_halves(path, size, out, done);
      if (done) return ok;
    }
  }
  gzFile in = gzopen(path.c_str(), "rb");
  if (in == nullptr) return false;
  gzbuffer(in, 1u << 17);
  Lines lines;
  // A piece of the file at a time; a line cut by the piece's end moves to
  // the front and the next piece follows it (the buffer grows for a line
  // longer than itself).
  std::vector<char> buf(std::size_t{1} << 20);
  std::size_t have = 0;
  std::uint64_t total = 0;
  bool ok = true;
  for (;;) {
    if (have == buf.size()) buf.resize(2 * buf.size());
    const int got = gzread(in, buf.data() + have, static_cast<unsigned>(buf.size() - have));
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    total += static_cast<std::uint64_t>(got);
    if (total > max_bytes) {
      ok = false;
      break;
    }
    const std::size_t filled = have + static_cast<std::size_t>(got);
    std::size_t start = 0;
    if (!take_lines(buf.data(), filled, lines, start)) {
      ok = false;
      break;
    }
    have = filled - start;
    std::memmove(buf.data(), buf.data() + start, have);
  }
  if (ok) {
    int code = 0;
    gzerror(in, &code);
    ok = code == Z_OK;
  }
  gzclose(in);
  // A last line without its line end.
  if (ok && have > 0) ok = lines.line(buf.data(), buf.data() + have);
  return ok && lines.finish(out);
}

}  // namespace mismatch
