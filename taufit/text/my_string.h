#ifndef TAUFIT_TEXT_MY_STRING_H
#define TAUFIT_TEXT_MY_STRING_H

#include <iosfwd>
#include <vector>

// The growable text of taufit (file names, words and lines of the input
// files).  It holds at most kMaxLength characters: longer appends are cut,
// longer assignments are refused, so outside input can never overflow it.
class my_string {
 public:
  static constexpr int kMaxLength = 10000;
  static constexpr int kGrowthStep = 10;

  my_string();
  my_string(const char* s);  // NOLINT: implicit on purpose, like a C string
  my_string(const my_string& other);
  my_string& operator=(const char* s);
  my_string& operator=(const my_string& other);

  // Adds one character; nothing happens when the text is already full.
  void append(char c);
  bool is_empty() const { return length_ == 0; }
  int length() const { return length_; }
  int capacity() const { return capacity_; }
  // Characters of the buffer, including the room of the terminating NUL.
  int buffer_size() const { return static_cast<int>(text_.size()); }
  const char* c_str() const { return text_.data(); }

 private:
  void assign(const char* s, int len);

  std::vector<char> text_;  // always NUL-terminated
  int growth_step_ = kGrowthStep;
  int length_ = 0;
  int capacity_ = 0;
};

// a followed by b; the empty string when the two together are too long.
my_string operator+(const my_string& a, const my_string& b);
std::ostream& operator<<(std::ostream& out, const my_string& s);

// One line of a file: leading blanks, tabs and carriage returns are skipped;
// the line ends at a line feed (a carriage return just before it belongs to
// the line end, as on a text-mode stream), a character 255, a NUL or the end
// of the stream.  1 when a line end was met, 0 at the end of the stream.
int read_line(my_string& s, std::istream& in);

// A word, after skipping blanks, tabs and line feeds; it ends at a blank,
// tab or line feed (consumed) or at the end of the stream.
void read_word(my_string& s, std::istream& in);

// A word without skipping: a separator (blank, line feed, NUL, tab,
// character 255; consumed) as the first character gives the empty word.
// A stream that has already failed gives the empty word.
void read_token(my_string& s, std::istream& in);

// A file name typed on the console: blanks, tabs and line feeds are skipped;
// the name ends at a carriage return, line feed, blank, character 255 or the
// end of input.  A line feed that ends it stays in the input.
void read_console_word(my_string& s, std::istream& in);

#endif
