#include <iostream>
#include <string>

#include "common/leading_options.h"
#include "common/version.h"
#include "mutab/driver.h"
#include "numeric/log_gamma.h"

namespace {

struct mutab_options {
  bool help = false;
  bool version = false;
};

const option_row<mutab_options> kOptions[] = {
    {"--help", nullptr, "print this help and exit",
     [](mutab_options& o, const char*, std::string&) {
       o.help = true;
       return true;
     }},
    {"--version", nullptr, "print the version and exit",
     [](mutab_options& o, const char*, std::string&) {
       o.version = true;
       return true;
     }},
};

void print_help(std::ostream& out) {
  out << "Usage:\n"
      << "  mutab             asks for the task and its settings on the console\n\n";
  print_option_table(out, kOptions);
  out.flush();
}

}  // namespace

int main(int argc, char** argv) {
  mutab_options options;
  std::string error;
  if (parse_leading_options(argc, argv, kOptions, options, error) < 0) {
    std::cerr << "mutab: " << error << "\n\n";
    print_help(std::cerr);
    return 2;
  }
  if (options.help) {
    print_help(std::cout);
    return 0;
  }
  if (options.version) {
    std::cout << "mutab " << PROJECT_VERSION_STRING << std::endl;
    return 0;
  }
  set_lgamma_arith(lgamma_arith::generator);
  return run_mutab();
}
