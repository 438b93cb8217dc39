// taufit's whole front end driven with arbitrary console input: the first
// byte picks the command line form, the rest is standard input.  The
// working directory holds a two-rate input file (and no H table, so a run
// that gets that far stops at the tables and fits the Rogers and
// Harpending model only, quickly).  Every path must end: by returning, or
// through the end hook, which turns a program end into an exception here.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/run_exit.h"
#include "fuzz/fuzz_support.h"
#include "taufit/frontend/frontend.h"

namespace {

void throw_end(int status) { throw fuzzsupport::program_ended{status}; }

const char kInput[] = "5\n2\n2.5\n1 5 50\n12\n30\n55\n";

// Command lines: program name, then the positional arguments.
const std::vector<std::vector<std::string>> kForms = {
    {"taufit"},
    {"taufit", "pop1.txt"},
    {"taufit", "pop1.txt", "3"},
    {"taufit", "missing.txt"},
    {"taufit", "missing.txt", "0", "2", "0.5"},
    {"taufit", "pop1.txt", "0", "5", "0.5"},
    {"taufit", "a", "b", "c"},
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::enter_work_dir();
  fuzzsupport::silence_console();
  set_end_hook(throw_end);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  fuzzsupport::write_file("pop1.txt", kInput);
  const std::vector<std::string>& form = kForms[data[0] % kForms.size()];
  std::vector<std::string> words = form;
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);

  std::istringstream console(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  std::streambuf* old = std::cin.rdbuf(console.rdbuf());
  std::cin.clear();
  try {
    taufit_main(static_cast<int>(form.size()), argv.data());
  } catch (const fuzzsupport::program_ended&) {
  }
  std::cin.rdbuf(old);
  std::cin.clear();
  // The summary file would grow with every input.
  std::remove("glob_res.xl");
  return 0;
}
