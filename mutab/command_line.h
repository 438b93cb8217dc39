#ifndef MUTAB_COMMAND_LINE_H
#define MUTAB_COMMAND_LINE_H

#include <ostream>
#include <string>
#include <vector>

// mutab with arguments: one task, taken whole from the command line, for
// scripts and pipelines.  Nothing is asked on the console.

// What the command line asks for.
struct MutabRequest {
  enum Task { none, homogeneous, gamma, rates };
  Task task = none;
  std::vector<int> lengths;  // homogeneous: the lengths, ascending, once each
  int gamma_sites = 0;
  float alpha = 0.0f;
  long seed = 0;             // gamma: ran3 is seeded with -seed
  std::string rate_file;
  float bias = 0.0f;
  bool force = false;
  int threads = 0;           // 0: all cores
  int hits = 0;              // hit columns asked for (0: the default rule)
  double sample_mean = 0.0;  // mean differences of the sample (0: not given)
  bool help = false;
  bool version = false;
};

// Reads the arguments (argv[1] ...), all of them options of the shared
// leading-option table.  False with the reason in error when they are not a
// valid request; nothing is read from files here.
bool parse_mutab_arguments(int argc, char** argv, MutabRequest& request, std::string& error);

// The usage: the forms, the option table and notes (the text of --help).
void print_mutab_usage(std::ostream& out);

// The file name of the table of n sites of a task.
std::string table_file_name(MutabRequest::Task task, int n);

// Runs the command line of the program.  Exit status: 0 when every table
// asked for is there (written, or kept because it was already made with
// the same settings); 1 when a rate file is refused or a file cannot be
// written; 2 for bad arguments (with the usage on standard error).
int run_mutab_command_line(int argc, char** argv);

#endif
