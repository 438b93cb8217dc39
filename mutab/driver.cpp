#include "mutab/driver.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "mutab/gamma_rates.h"
#include "mutab/mutabn.h"
#include "mutab/worker_pool.h"

const char* const kInputEndedMessage = "\nInput ended or was not a number: mutab stops.";
const char* const kNumberTooLargeMessage =
    "\nThe number entered is too large for this question: mutab stops.";

namespace {

// The gamma deviates take the integer part of the shape as an int.
const float kAlphaLimit = 2147483648.0f;

// Thrown when the input cannot deliver the answer of a prompt; caught once
// in run_mutab, so no prompt loop can spin on a dead stream.
struct InputEnded {};
// Thrown when the answer is a number beyond the range of its type.
struct NumberTooLarge {
  bool positive;
};
// Thrown when the run cannot go on; the message has been shown.
struct Stop {};

template <typename T>
void read_answer(T& value) {
  if (std::cin >> value) return;
  // On overflow the stream stores the largest value of the type (or the
  // lowest) and fails; on anything else it stores 0 or nothing.
  if constexpr (std::is_arithmetic_v<T>) {
    if (value == std::numeric_limits<T>::max()) throw NumberTooLarge{true};
    if (value == std::numeric_limits<T>::lowest()) throw NumberTooLarge{false};
  }
  throw InputEnded();
}

void wait_for_key() {
  std::cout << "Hit any key and [enter] to finish...";
  char c;
  std::cin >> c;  // end of input simply finishes too
}

// A refusal that ends the run: the message, then the closing prompt.
[[noreturn]] void refuse(const std::string& message) {
  std::cout << "\n" << message << std::endl;
  wait_for_key();
  throw Stop();
}

std::string capacity_text(int largest) {
  return "the largest table mutab can build has " + std::to_string(largest) + " sites";
}

// Reads a number of sites; a number beyond the largest table is refused
// here, before anything is written or computed.
void read_length(int& value, int largest) {
  try {
    read_answer(value);
  } catch (const NumberTooLarge& e) {
    if (!e.positive) throw;
    refuse("That length is refused: " + capacity_text(largest) + ". Nothing was computed.");
  }
  if (value > largest)
    refuse(std::to_string(value) + " sites are refused: " + capacity_text(largest) +
           ". Nothing was computed.");
}

void show_banner() {
  std::cout << "Utility that will allow you to compute the required data files\n"
            << "used by the demographic parameter estimation program\n"
            << "\t\t\ttaufit.exe\n\n"
            << std::endl;
  std::cout << "H-table generator for the mismatch rate models of taufit\n"
            << "Population genetics tools, console edition\n"
            << std::endl;
  std::cout << "---------------------------------------------------------------\n" << std::endl;
}

void show_menu() {
  std::cout << "Enter: 1) for Homogen mutation rates\n"
            << "       2) for Gamma distributed mutation rates\n"
            << "       3) for an arbitrary mutation rate file ";
}

// Writes a whole file; a failure is reported and ends the run before any
// table is computed.
void write_or_stop(const char* name, const std::string& text) {
  errno = 0;
  std::ofstream out(name, std::ios::binary);
  int err = errno;
  if (out) {
    out << text;
    out.flush();
    err = errno;
  }
  if (out) {
    out.close();
    err = errno;
  }
  if (!out) {
    refuse(std::string("Could not write ") + name + ": " +
           (err != 0 ? std::strerror(err) : "write failed") + ". Nothing was computed.");
  }
}

// "homo_r.txt": L lines "1.0" (L is at most the largest table).
void write_homogeneous_rates(int max_length) {
  std::string text;
  for (int i = 0; i < max_length; ++i) text += "1.0\n";
  write_or_stop("homo_r.txt", text);
}

// The reason shown for a rate file that cannot be used, or "" when the
// dialogue keeps its usual words for it (a missing file, too small a sum).
std::string rate_file_reason(const mutabn& engine, const std::string& name, int largest) {
  const RateFileProblem& p = engine.rate_problem;
  switch (p.kind) {
    case RateFileProblem::too_many:
      return "The rate file " + name + " has 1000 or more rates: " + capacity_text(largest) + ".";
    case RateFileProblem::bad_rate:
    case RateFileProblem::huge_sum:
    case RateFileProblem::unreadable:
      return "The rate file " + name + ": " + p.text + ".";
    default:
      return "";
  }
}

// The reload of "mut_rates.txt" before each table (see mutab()).  A file
// that is there but cannot be used, or holds more rates than the largest
// table, ends the run: going on would compute tables from other rates than
// the file's.
void reload_mut_rates(mutabn& engine, int& n, int largest) {
  if (engine.read_mut_rates("mut_rates.txt")) {
    if (engine.n_rates > largest)
      refuse("mut_rates.txt has " + std::to_string(engine.n_rates) + " rates: " +
             capacity_text(largest) + ". mutab stops.");
    n = engine.n_rates;
    return;
  }
  if (engine.rate_problem.kind == RateFileProblem::missing) return;
  std::string reason = rate_file_reason(engine, "mut_rates.txt", largest);
  if (reason.empty()) reason = "The rate file mut_rates.txt: " + engine.rate_problem.text + ".";
  refuse(reason + " mutab stops.");
}

int dialogue(mutabn& engine, const DialogueLimits& limits) {
  const int largest = std::min(limits.largest_table, mutabn::kMaxSites);
  show_banner();
  int task = 0;
  show_menu();
  read_answer(task);
  while (task < 1 || task > 3) {
    std::cout << "\n Invalid task number...." << std::endl;
    show_menu();
    read_answer(task);
  }
  engine.rate_kind = task;

  if (task == 1) {
    int max_length = 0;
    std::cout << "\nPlease enter the maximum length of your sequences";
    read_length(max_length, largest);
    write_homogeneous_rates(max_length);
    engine.read_mut_rates("homo_r.txt");
  } else if (task == 3) {
    std::string name;  // any length: no fixed buffer to overflow
    std::cout << "Enter mutation rates file:";
    read_answer(name);
    const bool read = engine.read_mut_rates(name.c_str()) != 0;
    if (read && engine.n_rates > largest) {
      refuse("The rate file " + name + " has " + std::to_string(engine.n_rates) +
             " rates: " + capacity_text(largest) + ". Nothing was computed.");
    }
    if (!read) {
      const std::string reason = rate_file_reason(engine, name, largest);
      if (engine.rate_problem.kind == RateFileProblem::too_many) refuse(reason);
      if (!reason.empty()) std::cout << "\n" << reason << "\n";
      std::cout << "Imput file does not exist or has incorrect format..." << std::endl;
      wait_for_key();
      return 1;
    }
  } else {
    std::cout << "\nExamples of settings for Human MtDNA:" << std::endl;
    std::cout << "   HVI: n=300, alpha=0.25   HVII: n=300, alpha=0.14 " << std::endl;
    int n = 0;
    std::cout << "Enter number of loci (n=1, 2, 3...):";
    read_length(n, largest);
    while (n < 1) {
      std::cout << "The number of loci should be at least 1...." << std::endl;
      std::cout << "Enter number of loci (n=1, 2, 3...):";
      read_length(n, largest);
    }
    float alpha = -1.0f;
    std::cout << "Enter alpha value (alpha > 0):";
    while (!(alpha > 0) || alpha >= kAlphaLimit) {
      read_answer(alpha);
      if (!(alpha > 0)) {
        std::cout << "alpha should be positive...." << std::endl;
        std::cout << "Enter alpha value (alpha > 0):";
      } else if (alpha >= kAlphaLimit) {
        std::cout << "alpha should be below 2147483648...." << std::endl;
        std::cout << "Enter alpha value (alpha > 0):";
      }
    }
    const GammaRates g = gamma_task_rates(n, alpha, kGammaTaskSeed, limits.gamma_sample);
    write_or_stop(kGammaCheckFile, g.check_text);
    write_or_stop("gamma_r.txt", g.rate_text);
    engine.read_mut_rates("gamma_r.txt");
  }

  float tb = -1.0f;
  while (tb < 0 || tb > 1) {
    std::cout << "Enter transition bias ( > 0 and < 1 ):";
    read_answer(tb);
  }
  engine.tr_bias = tb;
  engine.tv_prob = (1 - tb) / 2;
  engine.init_alph(1001);

  const int last = engine.n_rates;
  const int first = (task == 1) ? 1 : last;
  std::string file_name, last_written, error;
  // A reload of "mut_rates.txt" may set n anywhere: the next length
  // continues after both the length visited and the one produced, so every
  // length is visited at most once and the loop always ends.
  int n = 0;
  for (int length = first; length <= last; length = std::max(length, n) + 1) {
    n = length;
    reload_mut_rates(engine, n, largest);
    verify_H(engine, n);
    file_name = rate_models::table_file_name(table_kind_of_task(task), n);
    if (!print_H(engine, n, file_name.c_str(), &error)) {
      std::string message = "Could not write " + file_name + ": " + error + ".";
      if (!last_written.empty())
        message += " The tables before it are written, the last is " + last_written + ".";
      refuse(message + " mutab stops.");
    }
    last_written = file_name;
  }

  std::cout << "\nThe computations are now over.";
  std::cout << "\nThe results are stored in ";
  if (task == 1) {
    std::cout << "    the files:\n \t\th1.txt, h2.txt, .... , h" << last << ".txt"
              << "    \nwhere " << last << " was the maximum length of the sequences you entered"
              << std::endl;
  } else {
    std::cout << "    the file:\n \t\t" << file_name << "    where " << last
              << "\n was the length of the sequence." << std::endl;
  }
  wait_for_key();
  return 0;
}

}  // namespace

int run_mutab(mutabn& engine, const DialogueLimits& limits) {
  try {
    return dialogue(engine, limits);
  } catch (const InputEnded&) {
    std::cout << kInputEndedMessage << std::endl;
  } catch (const NumberTooLarge&) {
    std::cout << kNumberTooLargeMessage << std::endl;
  } catch (const Stop&) {
  }
  return 1;
}

int run_mutab() {
  My_H.threads = all_cores();
  return run_mutab(My_H, DialogueLimits());
}
