#include "taufit/frontend/options.h"

#include "common/leading_options.h"
#include "common/version.h"

namespace {

// One row per option, in the order of the usage text.
const option_row<run_options> kOptions[] = {
    {"--help", nullptr, "print this help and exit",
     [](run_options& o, const char*, std::string&) {
       o.help = true;
       return true;
     }},
    {"--version", nullptr, "print the version and exit",
     [](run_options& o, const char*, std::string&) {
       o.version = true;
       return true;
     }},
};

}  // namespace

parsed_command_line parse_command_line(int argc, char** argv) {
  parsed_command_line p;
  const int next = parse_leading_options(argc, argv, kOptions, p.options, p.error);
  p.first_positional = next < 0 || next > argc ? argc : next;
  return p;
}

void print_usage(std::ostream& out) {
  out << "Usage:\n"
      << "  taufit\n"
      << "  taufit <input file>\n"
      << "  taufit <input file> <bootstraps>\n"
      << "  taufit <input file> <bootstraps> <model> <transition rate>" << std::endl;
}

void print_help(std::ostream& out) {
  print_usage(out);
  out << "\nLeading options come before the arguments above.\n";
  print_option_table(out, kOptions);
  out.flush();
}

void print_version(std::ostream& out) {
  out << "taufit " << PROJECT_VERSION_STRING << std::endl;
}
