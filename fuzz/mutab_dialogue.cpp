// mutab's console dialogue driven with arbitrary standard input, in the
// process: lengths above 3 sites are refused and the gamma sample is small,
// so that every run is short; the files of each run are removed after it.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "mutab/driver.h"
#include "mutab/mutabn.h"
#include "numeric/log_gamma.h"

namespace {

// Rate files the input can name: a plain one, one with a bad rate, one
// whose first sites have rate 0.
const char* const kFiles[][2] = {
    {"r.txt", "1\n2\n\n0.5\n"}, {"bad.txt", "1\n-1\n"}, {"zeros.txt", "0\n0\n3\n"}};

// "mut_rates.txt", which the dialogue reloads before each table, is there
// for some inputs (chosen by their length): a usable one or a refused one.
const char* mut_rates_for(std::size_t size) {
  switch (size % 8) {
    case 3: return "1\n1\n";
    case 5: return "1\nnan\n";
    default: return nullptr;
  }
}

void write_file(const char* name, const char* text) {
  std::ofstream out(name, std::ios::binary);
  out << text;
}

class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c == EOF ? 0 : c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

std::set<std::string> g_keep;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  set_lgamma_arith(lgamma_arith::generator);
  char tmpl[] = "/tmp/fuzz_mutab_dialogue_XXXXXX";
  if (!mkdtemp(tmpl) || chdir(tmpl) != 0) std::abort();
  for (const auto& f : kFiles) {
    write_file(f[0], f[1]);
    g_keep.insert(f[0]);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (const char* text = mut_rates_for(size)) write_file("mut_rates.txt", text);
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  NullBuffer null;
  std::streambuf* old_in = std::cin.rdbuf(in.rdbuf());
  std::streambuf* old_out = std::cout.rdbuf(&null);
  static mutabn* engine = new mutabn;
  engine->restart();
  engine->threads = 1 + (size % 2);
  DialogueLimits limits;
  limits.largest_table = 3;
  limits.gamma_sample = 2000;
  const int status = run_mutab(*engine, limits);
  std::cin.rdbuf(old_in);
  std::cin.clear();
  std::cout.rdbuf(old_out);
  std::cout.clear();
  if (status != 0 && status != 1) std::abort();
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(".", ec))
    if (!g_keep.count(e.path().filename().string())) std::filesystem::remove_all(e.path(), ec);
  return 0;
}
