// The direct FASTA reader (fasta_direct.h): one pass, one byte per site.

#include "mismatch/fasta_direct.h"

#include <array>
#include <cstring>

namespace mismatch {

namespace {

// Site code of each byte in a sequence line: a base, missing, a gap, a
// blank to skip, or a byte this reader leaves to the general one.
constexpr std::uint8_t kSkip = 0xfe, kOther = 0xff;

struct Codes {
  std::array<std::uint8_t, 256> site;
  Codes() {
    site.fill(kOther);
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
    for (char c : {' ', '\t', '\r'}) site[static_cast<unsigned char>(c)] = kSkip;
  }
};

bool plain_name_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::strchr("._|#~@!$%&^", c) != nullptr;
}

}  // namespace

bool read_fasta_direct(const std::string& text, Alignment& out) {
  static const Codes codes;
  Alignment a;
  a.format = Format::Fasta;
  const char* p = text.data();
  const char* const end = p + text.size();
  bool has_t = false, has_u = false;
  std::size_t width = 0;
  std::vector<std::uint8_t>* row = nullptr;
  while (p < end) {
    const char* line_end =
        static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (!line_end) line_end = end;
    const char* q = p;
    while (q < line_end && (*q == ' ' || *q == '\t' || *q == '\r')) ++q;
    // A header starts its line; "  >" is left to the general reader.
    if (q < line_end && *q == '>' && q != p) return false;
    if (q < line_end && *q == '>') {
      ++q;
      while (q < line_end && (*q == ' ' || *q == '\t')) ++q;
      const char* name_end = q;
      while (name_end < line_end && *name_end != ' ' && *name_end != '\t' && *name_end != '\r')
        ++name_end;
      if (name_end == q) return false;
      for (const char* c = q; c < name_end; ++c)
        if (!plain_name_char(static_cast<unsigned char>(*c))) return false;
      if (row && a.rows.size() == 1) width = row->size();
      a.names.emplace_back(q, name_end);
      a.rows.emplace_back();
      row = &a.rows.back();
      if (width > 0) row->reserve(width);
    } else if (row) {
      for (; q < line_end; ++q) {
        const unsigned char c = static_cast<unsigned char>(*q);
        const std::uint8_t v = codes.site[c];
        if (v == kSkip) continue;
        if (v == kOther) return false;
        if (c == 'T' || c == 't') has_t = true;
        if (c == 'U' || c == 'u') has_u = true;
        row->push_back(v);
      }
    } else if (q < line_end) {
      return false;  // text before the first header: the general reader's message
    }
    p = line_end + 1;
  }
  if (a.rows.empty() || (has_t && has_u)) return false;
  const std::size_t n = a.rows.front().size();
  if (n == 0) return false;
  for (const auto& r : a.rows)
    if (r.size() != n) return false;
  out = std::move(a);
  return true;
}

}  // namespace mismatch
