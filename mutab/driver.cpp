#include "mutab/driver.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "mutab/mutabn.h"
#include "mutab/worker_pool.h"
#include "numeric/deviates.h"
#include "numeric/gamma_weights.h"

const char* const kInputEndedMessage = "\nInput ended or was not a number: mutab stops.";

namespace {

// Thrown when the input cannot deliver the answer of a prompt; caught once
// in run_mutab, so no prompt loop can spin on a dead stream.
struct InputEnded {};

template <typename T>
void read_answer(T& value) {
  if (!(std::cin >> value)) throw InputEnded();
}

void wait_for_key() {
  std::cout << "Hit any key and [enter] to finish...";
  char c;
  std::cin >> c;  // end of input simply finishes too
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

// "homo_r.txt": L lines "1.0".  The engine never takes more than 1000 rates
// (the 1000th already rejects the file), so an absurdly large L does not
// fill the disk: lines beyond the 1000th would never be read.
void write_homogeneous_rates(int max_length) {
  std::ofstream out("homo_r.txt");
  const int lines = std::min(max_length, mutabn::kMaxRates);
  for (int i = 0; i < lines; ++i) out << "1.0\n";
}

// Returns false when the weights cannot be allocated.
bool write_gamma_rates(std::ofstream& out, int n, float alpha) {
  long seed = -389467;
  ran3(&seed);
  std::vector<double> weights;
  try {
    weights.assign(static_cast<size_t>(n) + 1, 0.0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  init_gamma_weights(weights.data(), n, alpha, kGammaSampleMutab);
  for (int i = 0; i < n; ++i) out << weights[i] << "\n";
  out.close();
  return true;
}

int dialogue() {
  show_banner();
  int task = 0;
  show_menu();
  read_answer(task);
  while (task < 1 || task > 3) {
    std::cout << "\n Invalid task number...." << std::endl;
    show_menu();
    read_answer(task);
  }
  My_H.rate_kind = task;

  if (task == 1) {
    int max_length = 0;
    std::cout << "\nPlease enter the maximum length of your sequences";
    read_answer(max_length);
    write_homogeneous_rates(max_length);
    My_H.read_mut_rates("homo_r.txt");
  } else if (task == 3) {
    std::string name;  // any length: no fixed buffer to overflow
    std::cout << "Enter mutation rates file:";
    read_answer(name);
    if (!My_H.read_mut_rates(name.c_str())) {
      std::cout << "Imput file does not exist or has incorrect format..." << std::endl;
      wait_for_key();
      return 1;
    }
  } else {
    std::ofstream gamma_out("gamma_r.txt");
    std::cout << "\nExamples of settings for Human MtDNA:" << std::endl;
    std::cout << "   HVI: n=300, alpha=0.25   HVII: n=300, alpha=0.14 " << std::endl;
    int n = 0;
    std::cout << "Enter number of loci (n=1, 2, 3...):";
    read_answer(n);
    while (n < 1) {
      std::cout << "The number of loci should be at least 1...." << std::endl;
      std::cout << "Enter number of loci (n=1, 2, 3...):";
      read_answer(n);
    }
    float alpha = -1.0f;
    std::cout << "Enter alpha value (alpha > 0):";
    while (!(alpha > 0)) {
      read_answer(alpha);
      if (!(alpha > 0)) {
        std::cout << "alpha should be positive...." << std::endl;
        std::cout << "Enter alpha value (alpha > 0):";
      }
    }
    if (!write_gamma_rates(gamma_out, n, alpha)) {
      std::cout << "Not enough memory for " << n << " gamma rates." << std::endl;
      return 1;
    }
    My_H.read_mut_rates("gamma_r.txt");
  }

  float tb = -1.0f;
  while (tb < 0 || tb > 1) {
    std::cout << "Enter transition bias ( > 0 and < 1 ):";
    read_answer(tb);
  }
  My_H.tr_bias = tb;
  My_H.tv_prob = (1 - tb) / 2;
  My_H.init_alph(1001);

  const int last = My_H.n_rates;
  const int first = (task == 1) ? 1 : last;
  static const char* const kPrefix[] = {"", "H", "Gam_H", "Arb_H"};
  std::string file_name;
  // A reload of "mut_rates.txt" may set n_loci anywhere: the next length
  // continues after both the length visited and the one produced, so every
  // length is visited at most once and the loop always ends.
  for (int length = first; length <= last; length = std::max(length, n_loci) + 1) {
    n_loci = length;
    mutab();
    verify_H();
    file_name = kPrefix[task] + std::to_string(n_loci) + ".txt";
    print_H(file_name.c_str());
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

int run_mutab() {
  My_H.threads = all_cores();
  try {
    return dialogue();
  } catch (const InputEnded&) {
    std::cout << kInputEndedMessage << std::endl;
    return 1;
  }
}
