/*
 * Stores text in a NUL-terminated buffer that grows as needed and fills it from C strings, other
 * texts or a stream. Both assignments end in assign, while the stream readers clear their target
 * and then append one character at a time. They share take and look, which return end of input
 * instead of touching a stream that is no longer good. Once the text is full, the readers still
 * consume characters up to the separator, so the next read starts in the right place.
 */
#include "taufit/text/my_string.h"

#include <cstring>
#include <istream>
#include <ostream>

my_string::my_string() : text_(10, '\0'), capacity_(10) {}

// Starting from the empty text means a null or over-long s leaves a valid empty string.
my_string::my_string(const char* s) : my_string() { *this = s; }

my_string::my_string(const my_string& other) : my_string() { *this = other; }

my_string& my_string::operator=(const char* s) {
  if (!s) return *this;
  // strnlen keeps an over-long source from being scanned to its end.
  std::size_t len = strnlen(s, static_cast<std::size_t>(kMaxLength) + 1);
  if (len > static_cast<std::size_t>(kMaxLength)) return *this;
  assign(s, static_cast<int>(len));
  return *this;
}

my_string& my_string::operator=(const my_string& other) {
  if (this == &other) return *this;
  assign(other.c_str(), other.length_);
  return *this;
}

void my_string::assign(const char* s, int len) {
  // Both growth paths keep length_ + 2 <= capacity_, so a source inside this text's own buffer
  // never triggers the reallocation that would invalidate it; memmove then handles the overlap.
  if (capacity_ < len + 2) {
    text_.assign(static_cast<std::size_t>(len) + 2, '\0');
    capacity_ = len + 2;
  }
  std::memmove(text_.data(), s, static_cast<std::size_t>(len));
  text_[static_cast<std::size_t>(len)] = '\0';
  length_ = len;
}

void my_string::append(char c) {
  if (length_ + 1 > kMaxLength) return;
  // At length 8 and capacity 10, 8 + 3 > 10, so the buffer becomes 20 characters and capacity_ 19;
  // the next growth comes at length 17.
  if (length_ + 3 > capacity_) {
    std::vector<char> grown(static_cast<std::size_t>(length_ + growth_step_ + 2), '\0');
    std::memcpy(grown.data(), text_.data(), static_cast<std::size_t>(length_));
    text_.swap(grown);
    capacity_ = length_ + 1 + growth_step_;
  }
  text_[static_cast<std::size_t>(length_)] = c;
  ++length_;
  text_[static_cast<std::size_t>(length_)] = '\0';
}

my_string operator+(const my_string& a, const my_string& b) {
  my_string out;
  if (a.length() + b.length() > my_string::kMaxLength) return out;
  std::vector<char> joined(a.c_str(), a.c_str() + a.length());
  joined.insert(joined.end(), b.c_str(), b.c_str() + b.length());
  joined.push_back('\0');
  out = joined.data();
  return out;
}

std::ostream& operator<<(std::ostream& out, const my_string& s) {
  return out.write(s.c_str(), s.length());
}

namespace {

const int kEndMarker = 255;

// Next character as 0..255, or EOF when none can be taken.
int take(std::istream& in) {
  if (!in.good()) return std::char_traits<char>::eof();
  return in.get();
}

// Peeking at the end sets eofbit but not failbit, and take then returns EOF without a further
// read.
int look(std::istream& in) {
  if (!in.good()) return std::char_traits<char>::eof();
  return in.peek();
}

// Skips the leading characters of a word or line: the blank and tab, and
// also the given third separator.
void skip_leading(std::istream& in, char third) {
  int c = look(in);
  while (c == ' ' || c == '\t' || c == third) {
    in.get();
    c = look(in);
  }
}

}  // namespace

int read_line(my_string& s, std::istream& in) {
  s = "";
  const int eof = std::char_traits<char>::eof();
  skip_leading(in, '\r');
  for (;;) {
    const int c = take(in);
    // A last line without a line end also returns 0, with its characters left in s, so callers
    // must look at s too.
    if (c == eof) return 0;
    if (c == '\n' || c == kEndMarker || c == '\0') return 1;
    if (c == '\r' && look(in) == '\n') {
      in.get();
      return 1;
    }
    s.append(static_cast<char>(c));
  }
}

void read_word(my_string& s, std::istream& in) {
  s = "";
  const int eof = std::char_traits<char>::eof();
  skip_leading(in, '\n');
  for (;;) {
    const int c = take(in);
    // Leading separators are already gone, so an empty s means that the input ended.
    if (c == eof || c == ' ' || c == '\t' || c == '\n') return;
    s.append(static_cast<char>(c));
  }
}

void read_token(my_string& s, std::istream& in) {
  s = "";
  if (in.fail()) return;
  const int eof = std::char_traits<char>::eof();
  for (;;) {
    int c = take(in);
    if (c == eof || c == ' ' || c == '\n' || c == '\0' || c == '\t' || c == kEndMarker) return;
    s.append(static_cast<char>(c));
  }
}

void read_console_word(my_string& s, std::istream& in) {
  s = "";
  const int eof = std::char_traits<char>::eof();
  skip_leading(in, '\n');
  for (;;) {
    const int c = look(in);
    if (c == eof) {
      // Record the end of input on the stream, as a failed read would.
      in.get();
      return;
    }
    // The line feed is only peeked at; the next call skips it as a leading character.
    if (c == '\n') return;
    in.get();
    if (c == '\r' || c == ' ' || c == kEndMarker) return;
    s.append(static_cast<char>(c));
  }
}
