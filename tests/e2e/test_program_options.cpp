// Leading options of both programs: --help, --version and the refusal of an
// unknown option or a misplaced value; none of them writes a file or reads
// the console.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

using testsupport::RunResult;
using testsupport::TempDir;

// An empty part is found at position 0, so this gives true for it whatever s holds. Callers have
// to pass real text for the check to mean something.
bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

// A default-constructed directory_iterator is the end iterator, so the two compare equal exactly
// when the folder has no entry. Dot files and subfolders count as entries too; just "." and ".."
// are skipped. A path that cannot be opened throws, which fails the test instead of passing as
// empty.
bool empty_dir(const std::string& path) {
  return std::filesystem::directory_iterator(path) == std::filesystem::directory_iterator();
}

// One run of a program and what it must give. The table in the Cases test fills this by position,
// so a field added or moved here shifts the meaning of each row there.
struct Case {
  const char* program;
  // Must hold at least one argument: the loop reads args[0] for its failure label.
  std::vector<std::string> args;
  // 0 where the help or the version was asked for, 2 where the arguments are refused.
  int status;
  std::string out;  // exact standard output
  // When not empty, this has to be the very beginning of standard error, not text from somewhere
  // within it. The rows end it with a newline, so the first line is compared to its end.
  std::string err;  // part of standard error ("" = none at all)
};

// Kept apart because the help text below starts with it. It has to stay defined above kTaufitHelp:
// namespace-scope strings that are built at run time are initialised in order of definition within
// a file, and the other way round the help would be joined from a string not yet constructed.
const std::string kTaufitUsage =
    "Usage:\n"
    "  taufit\n"
    "  taufit <input file>\n"
    "  taufit <input file> <bootstraps>\n"
    "  taufit <input file> <bootstraps> <model> <transition rate>\n";
// Compared with the program's output character for character, so a reworded option, a changed
// default or a shifted column in the program needs the same edit here. The adjacent literals merge
// into one before the + is applied, so a single string is appended to the usage lines.
const std::string kTaufitHelp = kTaufitUsage +
                                "\nLeading options come before the arguments above.\n"
                                "Options:\n"
                                "  --help                     print this help and exit\n"
                                "  --version                  print the version and exit\n"
                                "  --seed N                   seed the generator with the whole number N instead of the clock\n"
                                "  --report                   only add the run report (seed, convergence, bootstrap accounting)\n"
                                "  --dump-replicates FILE     write every bootstrap attempt to FILE, one line each\n"
                                "  --refine                   after each search, go on with a bounded optimiser; keep the lower SSD\n"
                                "  --no-refine                the spatial expansion's fits without the bounded optimiser (they refine by default)\n"
                                "  --threads N                bootstrap on N threads (0: all cores), the same results for any N\n"
                                "  --json FILE                write the results also as one JSON document to FILE\n"
                                "  --mu RATE                  mutation rate per site per generation: tau in generations and theta as effective sizes in the run report and JSON\n"
                                "  --generation-time YEARS    years per generation, with --mu: tau also in years\n"
                                "  --mu-per-year RATE         mutation rate per site per year: tau in years directly (with --generation-time also the effective sizes); instead of --mu\n"
                                "  --mu-interval LOW:HIGH     interval of the rate given (--mu or --mu-per-year, same unit): each bootstrap replicate draws its rate log-uniform in it, and the intervals of the times and sizes carry the rate's uncertainty\n"
                                "  --quiet                    console: the settings, estimates, intervals and P-values, not each replicate\n"
                                "  --expansion KIND           demographic (the default): a sudden growth; spatial: a range expansion of demes linked by migration M; both: both, compared at the end; or a list of models among constant, demographic, exponential, spatial (all: every one), each fitted, bootstrapped and tested against constant size at the end\n"
                                "  --start-m M                starting value of M (2Nm) for --expansion spatial or both (default 1)\n"
                                "  --demes D                  demes of the island model the spatial bootstrap simulates (default 100)\n"
                                "  --calibrate                also calibrated 90/95/99% intervals and fit-test P-value, by a double bootstrap (needs bootstraps; implies --refine)\n"
                                "  --calibrate-inner M        inner replicates per replicate of --calibrate (default 50, from 10 to 1000)\n"
                                "  --calibrate-method METHOD  double (the only one): intervals of --calibrate from the double bootstrap (inversion is retired: use abcfit)\n"
                                "  --inversion-simulations S  retired with --calibrate-method inversion (use abcfit)\n"
                                "  --dump-calibration FILE    with --calibrate: write each replicate's refit and inner counts to FILE\n"
                                "Each option other than --help and --version also appends the run "
                                "report to the\n"
                                "result file and prints its seed value (--seed <it> repeats the run).\n";
// Also matched in full, spacing included. The hit column rule it quotes works out as follows: 100
// sites give max(160, 300) = 300, 500 sites give 560, and 959 sites give 1019, cut to 1000.
const std::string kMutabHelp =
    "Usage:\n"
    "  mutab                                           asks for the task and its settings on the console\n"
    "  mutab --homogeneous N1,N2,... --bias TB         H<N>.txt for each length listed\n"
    "  mutab --gamma N --alpha A --bias TB [--seed S]  Gam_H<N>.txt\n"
    "  mutab --rates FILE --bias TB                    Arb_H<n>.txt, n rates in FILE\n"
    "  (each with [--hits J] [--sample-mean D])\n"
    "\n"
    "Options:\n"
    "  --help              print this help and exit\n"
    "  --version           print the version and exit\n"
    "  --homogeneous LIST  lengths, separated by commas (A-B: A, A+1, ... B)\n"
    "  --gamma N           a table of N sites with gamma-distributed rates\n"
    "  --alpha A           shape of the gamma distribution (> 0)\n"
    "  --seed S            seed value of the gamma sample, 1 <= |S| <= 161803398\n"
    "  --rates FILE        a file of relative rates, one per line\n"
    "  --bias TB           transition bias, 0 ... 1\n"
    "  --force             make the tables again even when they are already there\n"
    "  --threads N         threads (0, the default: all cores); the same tables for any N\n"
    "  --hits J            hit columns of the tables, 1 ... 4000\n"
    "  --sample-mean D     mean pairwise differences of the sample the tables are for\n"
    "\n"
    "A table has 1 ... 20000 sites and J hit columns: min(max(n + 60, 300), 1000)\n"
    "for n sites unless --hits is given.  Beyond 959 sites its rows stop at\n"
    "min(n, J - 1) differences (no more sites can differ after J - 1 hits).\n"
    "Tables of at most 959 sites without --hits are the dialogue's, digit for\n"
    "digit; the others come from a computation that keeps every hit column.\n"
    "With --sample-mean, mutab warns when more than 1e-4 of the pairs of such a\n"
    "sample may have J hits or more, and names the --hits that suffices.\n"
    "--homogeneous writes the tables of the dialogue's task 1 with the largest\n"
    "length listed; --gamma without --seed uses the dialogue's seed value, so its\n"
    "table is the dialogue's.  Tables go to the working directory under a\n"
    "temporary name and are renamed when complete.  Each gets a record\n"
    "\"<table>.settings\" of its settings, size and checksum; a table whose record\n"
    "matches the settings asked for is kept unless --force is given.\n"
    "Exit status: 0 the tables are there, 1 a rate file was refused or a file\n"
    "could not be written, 2 bad arguments.\n";

TEST(ProgramOptions, Cases) {
  // A std::string and not a literal, so that the + in the two version rows joins strings.
  const std::string version = EXPECTED_VERSION;
  // Rows that look alike test different paths. "--seed" with nothing after it lacks a value, while
  // "--seed=" has an empty one, and the messages differ. 99999999999999999999 is about 1e20, above
  // the 64-bit limit of about 1.8e19, so it is refused although it is all digits. For --mu,
  // "1e-400" is too small for a double, and "inf" is refused although the C library's number
  // parsing accepts it. "--generation-time 25" is refused without --mu, yet followed by --help it
  // prints the help with status 0.
  const Case cases[] = {
      {TAUFIT_BIN, {"--help"}, 0, kTaufitHelp, ""},
      {TAUFIT_BIN, {"--help", "pop.txt", "10"}, 0, kTaufitHelp, ""},
      {TAUFIT_BIN, {"--version"}, 0, "taufit " + version + "\n", ""},
      {TAUFIT_BIN, {"--frobnicate", "pop.txt"}, 2, "", "taufit: unknown option --frobnicate\n"},
      {TAUFIT_BIN, {"--help=yes"}, 2, "", "taufit: option --help takes no value\n"},
      {TAUFIT_BIN, {"--seed", "abc", "pop.txt"}, 2, "",
       "taufit: option --seed needs a whole number, not \"abc\"\n"},
      {TAUFIT_BIN, {"--seed", "12x"}, 2, "", "taufit: option --seed needs a whole number, not \"12x\"\n"},
      {TAUFIT_BIN, {"--seed="}, 2, "", "taufit: option --seed needs a whole number, not \"\"\n"},
      {TAUFIT_BIN, {"--seed", "99999999999999999999"}, 2, "",
       "taufit: option --seed needs a whole number, not \"99999999999999999999\"\n"},
      {TAUFIT_BIN, {"--seed"}, 2, "", "taufit: option --seed needs a value N\n"},
      {TAUFIT_BIN, {"--report=1"}, 2, "", "taufit: option --report takes no value\n"},
      {TAUFIT_BIN, {"--dump-replicates="}, 2, "",
       "taufit: option --dump-replicates needs a file name\n"},
      {TAUFIT_BIN, {"--json"}, 2, "", "taufit: option --json needs a value FILE\n"},
      {TAUFIT_BIN, {"--json=", "pop.txt"}, 2, "", "taufit: option --json needs a file name\n"},
      {TAUFIT_BIN, {"--mu", "abc", "pop.txt"}, 2, "",
       "taufit: option --mu needs a number above 0 (mutations per site per generation), not "
       "'abc'\n"},
      {TAUFIT_BIN, {"--mu", "0", "pop.txt"}, 2, "",
       "taufit: option --mu needs a number above 0 (mutations per site per generation), not "
       "'0'\n"},
      {TAUFIT_BIN, {"--mu=-3.5e-6", "pop.txt"}, 2, "",
       "taufit: option --mu needs a number above 0 (mutations per site per generation), not "
       "'-3.5e-6'\n"},
      {TAUFIT_BIN, {"--mu", "3.5e-6x", "pop.txt"}, 2, "",
       "taufit: option --mu needs a number above 0 (mutations per site per generation), not "
       "'3.5e-6x'\n"},
      {TAUFIT_BIN, {"--mu", "inf", "pop.txt"}, 2, "",
       "taufit: option --mu needs a number above 0 (mutations per site per generation), not "
       "'inf'\n"},
      {TAUFIT_BIN, {"--mu", "1e-400", "pop.txt"}, 2, "",
       "taufit: option --mu needs a number above 0 (mutations per site per generation), not "
       "'1e-400'\n"},
      {TAUFIT_BIN, {"--mu", "1e-8", "--generation-time", "nan", "pop.txt"}, 2, "",
       "taufit: option --generation-time needs a number above 0 (years per generation), not "
       "'nan'\n"},
      {TAUFIT_BIN, {"--generation-time", "25", "pop.txt"}, 2, "",
       "taufit: option --generation-time needs --mu\n"},
      {TAUFIT_BIN, {"--generation-time", "25", "--help"}, 0, kTaufitHelp, ""},
      {MUTAB_BIN, {"--help"}, 0, kMutabHelp, ""},
      {MUTAB_BIN, {"--version"}, 0, "mutab " + version + "\n", ""},
      {MUTAB_BIN, {"--frobnicate"}, 2, "", "mutab: unknown option --frobnicate\n"},
  };
  for (const Case& c : cases) {
    // A fresh folder for each row, so that the emptiness check at the end of the loop speaks of
    // this run alone.
    TempDir dir;
    const RunResult r = testsupport::run_program(c.program, c.args, "", dir.path(), 60);
    // Rows that share a first argument, such as the --seed ones, get the same label; the compared
    // texts in the failure message tell them apart.
    const std::string what = std::string(c.program) + " " + c.args[0];
    // An assertion, which ends the whole test and skips the remaining rows, since the status and
    // output of a run that was cut off prove nothing. The checks below are expectations, so one
    // failing row does not hide the next.
    ASSERT_FALSE(r.timed_out) << what;
    EXPECT_EQ(r.exit_status, c.status) << what;
    // The refused rows expect "" here, which also proves that their message and help do not go to
    // standard output.
    EXPECT_EQ(r.out, c.out) << what;
    // The empty case needs its own exact check: every string starts with "", so the prefix test
    // below would pass whatever was printed.
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "") << what;
    } else {
      // rfind with position 0 can match at the start alone, so it gives 0 when the text begins
      // with c.err and npos otherwise. A warning printed ahead of the message would fail the row.
      EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << what << ": " << r.err;
      // Both help texts contain this heading, so one check serves both programs.
      EXPECT_TRUE(contains(r.err, "Options:\n")) << what;  // the help follows
    }
    EXPECT_TRUE(empty_dir(dir.path())) << what;
  }
}

// A dump file that cannot be written stops the run before anything is written.
TEST(ProgramOptions, UnwritableDumpFileStopsBeforeTheRun) {
  TempDir dir;
  // The input exists in the folder, so a missing input cannot be what stops the run.
  testsupport::write_file(dir.file("pop.txt"), "30\n10\n2.5\n2.0 0.5 15.0\n12\n40\n");
  // The folder holds nothing but pop.txt, so the parent directories of the dump path do not exist
  // and opening it fails. The remaining arguments take the full form: 3 bootstraps, model 2,
  // transition rate 0.95.
  const RunResult r = testsupport::run_program(
      TAUFIT_BIN, {"--dump-replicates", "no/such/dir/a.txt", "pop.txt", "3", "2", "0.95"}, "",
      dir.path(), 60);
  EXPECT_EQ(r.exit_status, 2);
  // Compared whole, unlike the refusals above: no help text may follow this message. Its ending is
  // the system's wording for a missing path.
  EXPECT_EQ(r.err, "taufit: cannot write the replicate file no/such/dir/a.txt: No such file or directory\n");
  // Both result files are checked, the one named after the input and the glob_res.xl summary.
  EXPECT_FALSE(testsupport::file_exists(dir.file("pop_res.xl")));
  EXPECT_FALSE(testsupport::file_exists(dir.file("glob_res.xl")));
}

// "--" ends the options: what follows is the usual argument form (here an
// input file that does not exist, whose name is then asked for).
TEST(ProgramOptions, DoubleDashLeavesTheArgumentForms) {
  TempDir dir;
  // The file name itself starts with two dashes, so it would be taken for an unknown option and
  // end with status 2 if "--" did not stop the option parsing. Standard input is empty, so the
  // question for another name gets no answer.
  const RunResult r =
      testsupport::run_program(TAUFIT_BIN, {"--", "--missing.txt"}, "", dir.path(), 60);
  // Running out of console input at that question still ends with status 0, not with the 2 of a
  // refused option.
  EXPECT_EQ(r.exit_status, 0);
  // Just the start is compared, because the question for a name comes after this line.
  EXPECT_EQ(r.out.rfind("Unable to open input file (--missing.txt)\n", 0), 0u) << r.out;
}

}  // namespace
