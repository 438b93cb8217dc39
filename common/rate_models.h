#ifndef COMMON_RATE_MODELS_H
#define COMMON_RATE_MODELS_H

#include <algorithm>
#include <string>
#include <vector>

// taufit's rate models, known in one place: what each one is, what its
// input file holds after the sequence length, and the H tables it reads
// (made by mutab, named by mismatch).
//
//   model  rates among sites                  input after L        tables
//   2      m1 at rate r, L - m1 at rate 1     m1, r                H<m1>.txt, H<L-m1>.txt
//   3      as 2, a third class left out       m1, m2, r            H<m1>.txt, H<m2>.txt
//   4      m1 at r1, m2 at 1, m3 at 1/r2      m1, m2, m3, r1, r2   H<m1>, H<m2>, H<m3>.txt
//   5      n rates over the whole sequence    alpha, table name    the table named
//
// Every input file then holds the initial tau, theta0, theta1 and the counts.

namespace rate_models {

const int kFirstModel = 2;
const int kLastModel = 5;
const int kNRateModel = 5;

// The rate parameters a model has: one ratio r between two classes, the
// ratios r1 and r2 of three classes, or the shape alpha of gamma rates
// (with the table made for it).
enum class rate_kind { one_ratio, two_ratios, gamma_shape };

struct model_info {
  int number;
  const char* name;    // "two-rate", ...
  const char* header;  // the input lines after the length, in order
  int class_tables;    // H<n>.txt tables of rate classes (0: one named table)
  int input_classes;   // class sizes the input file gives: m1 (, m2 (, m3))
  rate_kind rates;
  int count_lines;     // most count lines its input file holds (0: as its table allows)
  const char* matrix;  // the matrix's name on the console, as it has always been printed
};

inline const model_info& model(int number) {
  static const model_info kModels[] = {
      {2, "two-rate", "m1, r", 2, 1, rate_kind::one_ratio, 199, "two-rate"},
      {3, "three-rate", "m1, m2, r", 2, 2, rate_kind::one_ratio, 199, "tree-rate"},
      {4, "four-rate", "m1, m2, m3, r1, r2", 3, 3, rate_kind::two_ratios, 99, "four-rate"},
      {5, "n-rate", "alpha, H-table file", 0, 0, rate_kind::gamma_shape, 0, "n-rate"},
  };
  const int i = std::min(std::max(number, kFirstModel), kLastModel) - kFirstModel;
  return kModels[i];
}

// Whether the model's matrix is built from class tables (models 2 to 4);
// else its table is named in the input file (model 5).
inline bool uses_class_tables(int number) { return model(number).class_tables > 0; }

// Whether the model has the one ratio r, the two ratios r1 and r2, or a
// gamma shape alpha.
inline bool has_rate_ratio(int number) { return model(number).rates == rate_kind::one_ratio; }
inline bool has_two_ratios(int number) { return model(number).rates == rate_kind::two_ratios; }
inline bool has_gamma_shape(int number) { return model(number).rates == rate_kind::gamma_shape; }

// The sizes of the classes whose tables the model reads, in order: model
// 2's second class is the rest of the sequence of `length` sites; model
// 3's third class has no table; model 5 has none.
inline std::vector<long> class_sites(int number, long length, long m1, long m2, long m3) {
  switch (model(number).input_classes) {
    case 1:
      return {m1, length - m1};
    case 2:
      return {m1, m2};
    case 3:
      return {m1, m2, m3};
    default:
      return {};
  }
}

// The tables mutab makes, by the kind of rates they hold.
enum class table_kind { homogeneous, gamma, arbitrary };

// "H<n>.txt", "Gam_H<n>.txt" or "Arb_H<n>.txt".
inline std::string table_file_name(table_kind kind, long sites) {
  const char* prefix = kind == table_kind::homogeneous ? "H"
                       : kind == table_kind::gamma     ? "Gam_H"
                                                       : "Arb_H";
  return prefix + std::to_string(sites) + ".txt";
}

// The class table of n sites, "H<n>.txt".
inline std::string class_table_name(long sites) {
  return table_file_name(table_kind::homogeneous, sites);
}

// The tables a run of the model opens, each once, in the order it loads
// them: the class tables of m1, m2 (and m3 for model 4), or the n-rate
// model's named table.
inline std::vector<std::string> tables_needed(int number, long m1, long m2, long m3,
                                              const std::string& named_table) {
  std::vector<std::string> names;
  auto add = [&names](const std::string& name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  };
  const model_info& m = model(number);
  if (m.class_tables == 0) {
    add(named_table);
    return names;
  }
  const long sites[] = {m1, m2, m3};
  for (int i = 0; i < m.class_tables; ++i) add(class_table_name(sites[i]));
  return names;
}

}  // namespace rate_models

#endif
