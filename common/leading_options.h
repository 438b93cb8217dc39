#ifndef COMMON_LEADING_OPTIONS_H
#define COMMON_LEADING_OPTIONS_H

#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>

// Leading "--" options of a command line, read before its positional
// arguments.  Each program lists its options in one table of option_row
// rows; the same table drives the parser and the option part of the usage.

template <class Options>
struct option_row {
  const char* name;        // "--seed"
  const char* value_name;  // "N" when the option takes a value, nullptr for a flag
  const char* help;        // one line of the usage text
  // Stores the option into options (value is nullptr for a flag).  Returns
  // false with error set when the value is refused.
  bool (*apply)(Options& options, const char* value, std::string& error);
};

// Reads the options from argv[1] on, as "--name", "--name value" or
// "--name=value"; "--" alone ends them.  Returns the index of the first
// positional argument, or -1 with error set for an unknown option, a
// missing value, a value given to a flag or a value that apply refused.
template <class Options, std::size_t N>
int parse_leading_options(int argc, char** argv, const option_row<Options> (&table)[N],
                          Options& options, std::string& error) {
  int i = 1;
  while (i < argc && std::strncmp(argv[i], "--", 2) == 0) {
    const char* arg = argv[i++];
    if (arg[2] == '\0') return i;  // "--": the rest is positional
    const char* eq = std::strchr(arg, '=');
    const std::string name = eq ? std::string(arg, eq) : std::string(arg);
    const option_row<Options>* row = nullptr;
    for (const option_row<Options>& s : table)
      if (name == s.name) row = &s;
    if (!row) {
      error = "unknown option " + name;
      return -1;
    }
    const char* value = nullptr;
    if (row->value_name) {
      if (eq) {
        value = eq + 1;
      } else if (i < argc) {
        value = argv[i++];
      } else {
        error = "option " + name + " needs a value " + row->value_name;
        return -1;
      }
    } else if (eq) {
      error = "option " + name + " takes no value";
      return -1;
    }
    if (!row->apply(options, value, error)) {
      if (error.empty()) error = "bad value for option " + name;
      return -1;
    }
  }
  return i;
}

// "Options:" and one line per option, help texts aligned.
template <class Options, std::size_t N>
void print_option_table(std::ostream& out, const option_row<Options> (&table)[N]) {
  std::size_t width = 0;
  for (const option_row<Options>& s : table) {
    const std::size_t w = std::strlen(s.name) + (s.value_name ? 1 + std::strlen(s.value_name) : 0);
    if (w > width) width = w;
  }
  out << "Options:\n";
  for (const option_row<Options>& s : table) {
    std::string left = s.name;
    if (s.value_name) left += std::string(" ") + s.value_name;
    out << "  " << left << std::string(width - left.size() + 2, ' ') << s.help << "\n";
  }
}

#endif
