/*
 * Pins down how my_string grows, copies and limits its length, and where each stream reader
 * starts, stops and leaves the stream. The reader tests are tables: each input goes through a
 * fresh stream, and a second read or the remaining text shows how much the first call consumed.
 * The readers differ mainly in what they skip first and which characters end the text, so similar
 * inputs recur with different expectations.
 */
#include "taufit/text/my_string.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// Copies by length rather than up to the first NUL, so a wrong length shows up in the comparison.
std::string str(const my_string& s) { return std::string(s.c_str(), s.length()); }

TEST(MyString, NewStringIsEmptyWithTenCharacters) {
  my_string s;
  EXPECT_TRUE(s.is_empty());
  EXPECT_EQ(s.length(), 0);
  EXPECT_EQ(s.capacity(), 10);
  EXPECT_STREQ(s.c_str(), "");
}

// The eleventh character takes the buffer from 12 to 22, a step of ten. The loop then crosses
// several steps: 10 + 1 + 100 = 111 characters, with the NUL at index 111.
TEST(MyString, AppendGrowsByTheGrowthStep) {
  my_string s;
  s = "0123456789";
  EXPECT_EQ(s.capacity(), 12);
  EXPECT_EQ(s.buffer_size(), 12);
  s.append('x');
  EXPECT_EQ(s.buffer_size(), 22);
  EXPECT_EQ(s.capacity(), 21);
  EXPECT_EQ(str(s), "0123456789x");
  for (int i = 0; i < 100; ++i) s.append('y');
  EXPECT_EQ(s.length(), 111);
  EXPECT_EQ(s.c_str()[111], '\0');
}

// Each operation meets the limit in its own way: assignment keeps the old value, append drops the
// character, and + gives an empty string. For +, 5000 + 5000 = 10000 is accepted and one more
// character is not.
TEST(MyString, LengthLimits) {
  const std::string limit(my_string::kMaxLength, 'a');
  my_string s;
  s = "keep";
  s = (limit + "b").c_str();  // one character too long: refused
  EXPECT_EQ(str(s), "keep");
  s = limit.c_str();
  EXPECT_EQ(s.length(), my_string::kMaxLength);
  s.append('z');  // full: cut
  EXPECT_EQ(s.length(), my_string::kMaxLength);
  EXPECT_EQ(s.c_str()[my_string::kMaxLength - 1], 'a');

  my_string half(std::string(5000, 'h').c_str());
  my_string other(std::string(5000, 'o').c_str());
  EXPECT_EQ((half + other).length(), 10000);
  EXPECT_TRUE((half + other + my_string("!")).is_empty());
  EXPECT_EQ(str(my_string("pop1") + my_string("_res.xl")), "pop1_res.xl");
}

TEST(MyString, CopyAndSelfAssignment) {
  my_string a("first");
  my_string b(a);
  a = a;
  // Changing the copy must leave a alone, which shows that the two do not share a buffer.
  b.append('!');
  EXPECT_EQ(str(a), "first");
  EXPECT_EQ(str(b), "first!");
  std::ostringstream out;
  out << b;
  EXPECT_EQ(out.str(), "first!");
}

struct LineCase {
  std::string input;
  // 1 when a terminator ended the line, 0 when the input ran out first, even if text was read.
  int result;
  std::string line;
  std::string rest;  // what stays in the stream
};

TEST(ReadLine, Terminators) {
  // Leading blanks, tabs and CRs are skipped but a leading LF is not: it ends an empty line. NUL
  // and 0xff also end a line. Inputs with a NUL need an explicit length, and "\xff" is split from
  // "cd" because c and d would be read as further hex digits.
  const LineCase cases[] = {
      {"   3000  comment\nnext", 1, "3000  comment", "next"},
      {"\t\r 12 \t\r\n", 1, "12 \t", ""},       // CR before LF is the line end
      {"12\r\n13\n", 1, "12", "13\n"},
      {"a\rb\n", 1, "a\rb", ""},                 // a lone CR stays
      {"last line", 0, "last line", ""},
      {"", 0, "", ""},
      {"\n\nx", 1, "", "\nx"},
      {std::string("ab\0cd\n", 6), 1, "ab", std::string("cd\n")},
      {"ab\xff" "cd", 1, "ab", "cd"},
      {"   ", 0, "", ""},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    // Starts with text, so the empty results prove that the old content is cleared.
    my_string s("old");
    EXPECT_EQ(read_line(s, in), c.result) << c.input;
    EXPECT_EQ(str(s), c.line) << c.input;
    std::string rest;
    if (in.good()) rest.assign(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(rest, c.rest) << c.input;
  }
}

TEST(ReadLine, VeryLongLineIsCutNotOverflowed) {
  std::istringstream in(std::string(20000, 'x') + "\nnext\n");
  my_string s;
  EXPECT_EQ(read_line(s, in), 1);
  EXPECT_EQ(s.length(), my_string::kMaxLength);
  // Gives "next" only if the first call consumed the characters beyond the limit as well as the
  // line feed.
  read_line(s, in);
  EXPECT_EQ(str(s), "next");
}

struct WordCase {
  std::string input;
  std::string word;
  // Result of a second call on the same stream, "" when nothing is left to read.
  std::string second;
};

TEST(ReadWord, SkipsLeadingSeparators) {
  const WordCase cases[] = {
      {"3000  comment", "3000", "comment"},
      {"12", "12", ""},
      {"", "", ""},
      {"  \t\n 1.0\t\t5.0  50.0", "1.0", "5.0"},
      {" a\rb c", "a\rb", "c"},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    my_string w;
    read_word(w, in);
    EXPECT_EQ(str(w), c.word) << c.input;
    read_word(w, in);
    EXPECT_EQ(str(w), c.second) << c.input;
  }
}

// One separator is consumed per call and none is skipped first. In "1  5" the first call takes "1"
// and a space; the second meets the other space at once and gives "".
TEST(ReadToken, DoesNotSkip) {
  const WordCase cases[] = {
      {" 12", "", "12"},
      {"1  5", "1", ""},
      {"1\t5", "1", "5"},
      {"1 5", "1", "5"},
      {std::string("ab\0cd", 5), "ab", "cd"},
      {"ab\xff" "cd", "ab", "cd"},
      {"ab\ncd", "ab", "cd"},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    my_string w;
    read_token(w, in);
    EXPECT_EQ(str(w), c.word) << c.input;
    read_token(w, in);
    EXPECT_EQ(str(w), c.second) << c.input;
  }
  std::istringstream failed("abc");
  // A stream that has already failed must still clear the old value.
  failed.setstate(std::ios::failbit);
  my_string w("x");
  read_token(w, failed);
  EXPECT_TRUE(w.is_empty());
}

// The space after data.txt is consumed, so 'm' is next, but the line feed after "more" stays in
// the stream. The third call skips that line feed, finds the end of input and returns an empty
// word.
TEST(ReadConsoleWord, LeavesTheLineFeed) {
  std::istringstream in("  data.txt more\n");
  my_string w;
  read_console_word(w, in);
  EXPECT_EQ(str(w), "data.txt");
  EXPECT_EQ(in.peek(), 'm');
  read_console_word(w, in);
  EXPECT_EQ(str(w), "more");
  EXPECT_EQ(in.peek(), '\n');
  read_console_word(w, in);
  EXPECT_TRUE(w.is_empty());
  EXPECT_FALSE(in.good());
}

// Unlike read_word, a tab inside the text does not end it. Line feeds and spaces in front are
// skipped, and the CR before a line feed appears in neither word.
TEST(ReadConsoleWord, Terminators) {
  const WordCase cases[] = {
      {"a\tb c", "a\tb", "c"},          // a tab belongs to the name
      {"\n\n name\r\nnext", "name", "next"},
      {"x\xffy", "x", "y"},
      {"end", "end", ""},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    my_string w;
    read_console_word(w, in);
    EXPECT_EQ(str(w), c.word) << c.input;
    read_console_word(w, in);
    EXPECT_EQ(str(w), c.second) << c.input;
  }
}

}  // namespace
