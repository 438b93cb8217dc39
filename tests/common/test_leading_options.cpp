/*
 * Checks the parsing of options that come before the positional arguments, using a two-row table:
 * one option without a value and one that needs a positive number. Each row's callback writes into
 * an Options object and can refuse a value by returning false with an error text. The parse helper
 * builds an argument vector for each case and gathers the returned index, the options and the
 * error. That index is the first positional argument, or -1 on failure.
 */
#include "common/leading_options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

struct Options {
  bool flag = false;
  int number = 0;
};

const option_row<Options> kTable[] = {
    {"--flag", nullptr, "a flag",
     [](Options& o, const char*, std::string&) {
       o.flag = true;
       return true;
     }},
    {"--number", "N", "a positive number",
     [](Options& o, const char* v, std::string& error) {
       // The number is stored before it is judged, so a refused "-3" still leaves -3 in the
       // options. Text without leading digits gives 0 from atoi and is refused too.
       o.number = std::atoi(v);
       if (o.number > 0) return true;
       error = "--number needs a positive N";
       return false;
     }},
};

struct Parsed {
  int next;
  Options options;
  std::string error;
};

Parsed parse(std::vector<std::string> args) {
  args.insert(args.begin(), "prog");
  std::vector<char*> argv;
  // The pointers refer into the strings of args, so the program name has to be inserted before
  // they are taken: a later insertion could move the strings.
  for (std::string& a : args) argv.push_back(&a[0]);
  Parsed p;
  p.next = parse_leading_options(static_cast<int>(argv.size()), argv.data(), kTable, p.options,
                                 p.error);
  return p;
}

// Indices count the program name as 0: "--number 7" fills 1 and 2, so next is 3, while
// "--number=8" fills only 1. Options read before an error keep their values, as the flag does in
// the "--flag --number" case.
TEST(LeadingOptions, Cases) {
  const struct {
    std::vector<std::string> args;
    int next;
    bool flag;
    int number;
    std::string error;
  } cases[] = {
      {{}, 1, false, 0, ""},
      {{"in.txt", "--flag"}, 1, false, 0, ""},  // options only lead
      {{"--flag", "in.txt"}, 2, true, 0, ""},
      {{"--number", "7", "in.txt", "10"}, 3, false, 7, ""},
      {{"--number=8", "--flag"}, 3, true, 8, ""},
      {{"--", "--flag"}, 2, false, 0, ""},  // "--" ends the options
      {{"-", "x"}, 1, false, 0, ""},        // a single dash is positional
      {{"--nope"}, -1, false, 0, "unknown option --nope"},
      {{"--flag", "--number"}, -1, true, 0, "option --number needs a value N"},
      {{"--flag=1"}, -1, false, 0, "option --flag takes no value"},
      {{"--number", "-3"}, -1, false, -3, "--number needs a positive N"},
  };
  for (const auto& c : cases) {
    const Parsed p = parse(c.args);
    const std::string where = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(p.next, c.next) << where;
    EXPECT_EQ(p.options.flag, c.flag) << where;
    EXPECT_EQ(p.options.number, c.number) << where;
    EXPECT_EQ(p.error, c.error) << where;
  }
}

TEST(LeadingOptions, TableListsEveryOptionAligned) {
  std::ostringstream out;
  print_option_table(out, kTable);
  EXPECT_EQ(out.str(),
            "Options:\n"
            "  --flag      a flag\n"
            "  --number N  a positive number\n");
}

}  // namespace
