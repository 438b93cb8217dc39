// mismatch on hostile input, run as a program under a memory cap: files
// that claim, hold or inflate to more than can be read, bytes that are no
// part of an alignment, and the malformed files that once crashed the
// alignment library.  Each is refused with its message and status 1.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// 1 GiB of address space: far above what these small inputs need, far
// below what the claims in them would take.
const rlim_t kMemoryCap = rlim_t{1} << 30;

// What a run is judged by. The -1 keeps a program ended by a signal, such as a crash, apart from
// the status 1 that a refusal gives.
struct Outcome {
  int status = -1;  // exit status; -1 when the program did not exit
  std::string err;
};

// Runs mismatch in dir with its address space capped; standard error
// goes to a file beside the inputs.
Outcome run_capped(const TempDir& dir, const std::vector<std::string>& args) {
  // The child writes this file and the parent reads it after the run. Runs in one folder share it,
  // and opening it with "w" clears what the run before left there.
  const std::string err_file = dir.file("stderr.txt");
  // Streams, limits and environment are changed between fork and exec, so they hold for the child
  // only. The test program keeps its own, and the next run starts from the same state.
  const pid_t pid = fork();
  if (pid == 0) {
    // The inputs are named relative to the folder, so the messages hold bare names such as in.txt.
    // _exit leaves the child without running the exit handlers or flushing the buffers copied from
    // the test program.
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    std::freopen("/dev/null", "r", stdin);
    std::freopen("/dev/null", "w", stdout);
    std::freopen(err_file.c_str(), "w", stderr);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer reserves terabytes of address space for itself: the
    // cap is its own limit on the memory in use instead.
    const char* given = std::getenv("ASAN_OPTIONS");
    // Options already in the environment are kept and the limit is added after a colon: "a=1"
    // becomes "a=1:hard_rss_limit_mb=1024", since 2^30 >> 20 is 1024.
    const std::string options = std::string(given ? given : "") + (given && *given ? ":" : "") +
                                "hard_rss_limit_mb=" + std::to_string(kMemoryCap >> 20);
    setenv("ASAN_OPTIONS", options.c_str(), 1);
#else
    // Soft and hard limit are equal, so the program cannot raise the cap again. An allocation that
    // would pass it fails inside the program, which must still end with its message.
    const rlimit cap{kMemoryCap, kMemoryCap};
    setrlimit(RLIMIT_AS, &cap);
#endif
    // A runaway read is stopped too (seconds of CPU, not a timing check).
    const rlimit cpu{60, 60};
    // CPU seconds are counted, not elapsed time, so a loaded machine does not end a run early. A
    // program stopped by this limit dies of a signal and is reported as -1.
    setrlimit(RLIMIT_CPU, &cpu);
    // execv wants pointers to non-const characters and a null pointer at the end. The strings
    // belong to args, which outlives the call, so nothing is copied.
    std::vector<char*> argv{const_cast<char*>(MISMATCH_BIN)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(MISMATCH_BIN, argv.data());
    // Reached only when execv failed. 127 differs from both the 1 of a refusal and the 3 expected
    // below, so a program that cannot be started fails the test.
    _exit(127);
  }
  int status = 0;
  // The wait comes before the file is read, because standard error is complete only once the
  // program has ended.
  waitpid(pid, &status, 0);
  Outcome o;
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  o.err = read_file(err_file);
  return o;
}

// Writes the chunk the given number of times into one gzip file, so a large content needs only one
// chunk in memory. It returns void because the ASSERT macros return from the function they stand
// in; a failure here does not end the calling test by itself.
void write_gzip(const std::string& path, const std::string& chunk, std::size_t copies) {
  gzFile gz = gzopen(path.c_str(), "wb1");
  ASSERT_NE(gz, nullptr);
  for (std::size_t i = 0; i < copies; ++i)
    ASSERT_EQ(gzwrite(gz, chunk.data(), static_cast<unsigned>(chunk.size())),
              static_cast<int>(chunk.size()));
  gzclose(gz);
}

const char kNexusHead[] = "#NEXUS\nBEGIN DATA;\nDIMENSIONS NTAX=2 NCHAR=4;\n";

// One run and what it must print. The input is a std::string, not a C string, because one case
// holds a NUL byte, at which a C string would end.
struct Hostile {
  const char* what;
  std::string file;                // written to in.txt unless empty
  std::vector<std::string> args;   // the command line
  std::string message;             // the whole of standard error
};

TEST(MismatchHostileInput, EachIsRefusedWithItsMessage) {
  // One folder serves all the cases: the special files are made once, while in.txt is rewritten by
  // each case that brings its own text.
  TempDir dir;
  // Made in the folder before the runs.
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
  // Reading /dev/zero never reaches an end, so the refusal has to come from the kind of file. The
  // link gives it an ordinary name and also shows that the file behind a link is what counts.
  ASSERT_EQ(symlink("/dev/zero", dir.file("zero.fa").c_str()), 0);
  // A good alignment for the cases whose groups file is at fault, so that the refusal can only
  // come from the groups file.
  write_file(dir.file("ok.fa"), ">a\nACGT\n>b\nACGA\n");
  // 300 MB of one base behind a 20-byte header: about 300 KB compressed.
  std::string bases(1 << 20, 'A');
  {
    // Level 1 is the fastest compression and is enough here, as a run of one letter shrinks
    // greatly at any level above 0.
    gzFile gz = gzopen(dir.file("bomb.fa.gz").c_str(), "wb1");
    ASSERT_NE(gz, nullptr);
    gzwrite(gz, ">a\n", 3);
    // 300 pieces of 1048576 bytes make 314572800, above the default limit of 268435456. The
    // compressed file is far below it, so only a count kept while inflating can stop the read.
    for (int i = 0; i < 300; ++i) gzwrite(gz, bases.data(), static_cast<unsigned>(bases.size()));
    gzclose(gz);
  }
  // 3 + 3000 + 1 = 3004 bytes once inflated, against a limit of 2K = 2048. The file on disk is
  // smaller than the limit, so its own size would not tell.
  write_gzip(dir.file("small.fa.gz"), std::string(">a\n") + std::string(3000, 'C') + "\n", 1);
  // 5001 bytes, above 4K = 4096. The same file is given once as the alignment and once as the
  // groups, since the limit holds for both.
  write_file(dir.file("big_groups.txt"), std::string(5000, '#') + "\n");

  const std::string limit = "holds more than ";
  // Claims are held against the length of the file: the first asks for 30000 * 30000 = 900 million
  // characters from 26 bytes. The second count does not fit 64 bits and appears in the message as
  // 2^62. Byte, line and column numbers belong to the exact input text, so a change to an input
  // needs a change to its message.
  const Hostile cases[] = {
      {"PHYLIP header claiming 30000 x 30000", "30000 30000\na ACGT\nb ACGA\n", {"in.txt"},
       "mismatch: in.txt, line 1: the PHYLIP first line claims 30000 sequences of 30000 sites, more "
       "characters than the file's 26 bytes hold\n"},
      {"PHYLIP header past 64 bits", "2 99999999999999999999999\na ACGT\nb ACGA\n",
       {"in.txt", "--format", "phylip-interleaved"},
       "mismatch: in.txt, line 1: the PHYLIP first line claims 2 sequences of 4611686018427387904 sites, "
       "more characters than the file's 40 bytes hold\n"},
      {"NEXUS dimensions of 10^5 x 10^5",
       "#NEXUS\nBEGIN DATA;\nDIMENSIONS NTAX=100000 NCHAR=100000;\nFORMAT DATATYPE=DNA;\nMATRIX\na ACGT\n;\nEND;\n",
       {"in.txt"},
       "mismatch: in.txt, line 3: the DIMENSIONS command claims 100000 sequences of 100000 sites, more "
       "characters than the file's 98 bytes hold\n"},
      {"/dev/zero as the alignment", "", {"zero.fa"},
       "mismatch: zero.fa: is not a regular file (a device, FIFO or socket); expected an alignment file\n"},
      {"a FIFO as the alignment", "", {"fifo"},
       "mismatch: fifo: is not a regular file (a device, FIFO or socket); expected an alignment file\n"},
      {"/dev/zero as the groups file", "", {"ok.fa", "--groups", "zero.fa"},
       "mismatch: zero.fa: is not a regular file (a device, FIFO or socket); expected a groups file\n"},
      {"gzip inflating past the default limit", "", {"bomb.fa.gz"},
       "mismatch: bomb.fa.gz: " + limit +
           "256 MB (268435456 bytes) once decompressed, the input size limit; --max-input-size raises it\n"},
      {"gzip inflating past a limit given", "", {"small.fa.gz", "--max-input-size", "2K"},
       "mismatch: small.fa.gz: " + limit +
           "2048 bytes once decompressed, the input size limit; --max-input-size raises it\n"},
      {"plain file past a limit given", "", {"big_groups.txt", "--max-input-size", "4k"},
       "mismatch: big_groups.txt: " + limit + "4096 bytes, the input size limit; --max-input-size raises it\n"},
      {"groups file past a limit given", "", {"ok.fa", "--groups", "big_groups.txt", "--max-input-size", "4K"},
       "mismatch: big_groups.txt: " + limit + "4096 bytes, the input size limit; --max-input-size raises it\n"},
      {"NUL bytes", std::string(">a\nAC\0T\n>b\nACGT\n", 16), {"in.txt"},
       "mismatch: in.txt, line 2, column 3: the byte 0x00 cannot be part of an alignment; expected ASCII "
       "text (sequence names included)\n"},
      // The faults once found inside the alignment library, each now refused before it.
      {"NEXUS GAP= a byte above 127", std::string(kNexusHead) + "FORMAT DATATYPE=DNA GAP=\x80;\nMATRIX\na ACGT\nb AC-T\n;\nEND;\n",
       {"in.txt"},
       "mismatch: in.txt, line 4, column 25: the byte 0x80 cannot be part of an alignment; expected "
       "ASCII text (sequence names included)\n"},
      {"NEXUS matrix with a byte above 127", std::string(kNexusHead) + "FORMAT DATATYPE=DNA;\nMATRIX\na ACGT\nb A\x80GT\n;\nEND;\n",
       {"in.txt"},
       "mismatch: in.txt, line 7, column 4: the byte 0x80 cannot be part of an alignment; expected "
       "ASCII text (sequence names included)\n"},
      {"NEXUS MISSING= a byte above 127", std::string(kNexusHead) + "FORMAT DATATYPE=DNA MISSING=\xE9;\nMATRIX\na ACGT\nb ACGT\n;\nEND;\n",
       {"in.txt"},
       "mismatch: in.txt, line 4, column 29: the byte 0xE9 cannot be part of an alignment; expected "
       "ASCII text (sequence names included)\n"},
      {"Clustal block with a row more than the first",
       "CLUSTAL W\n\na  ACGT\nb  ACGA\n\na  ACGT\nb  ACGA\nc  ACGA\n", {"in.txt"},
       "mismatch: in.txt: cannot read as Clustal, line 8: this block has 3 rows; expected the 2 rows of "
       "the first block\n"},
      {"Clustal block with other rows", "CLUSTAL W\n\na  ACGT\nb  ACGA\n\na  ACGT\nz  ACGA\n", {"in.txt"},
       "mismatch: in.txt: cannot read as Clustal, line 7: row 2 of this block is 'z', not 'b'; expected "
       "the 2 rows of the first block in its order\n"},
      {"Clustal block ended by a line that starts with a blank (the library read past its list)",
       "CLUSTAL W\n\na  ACGT\nb  ACGA\n  **\nA  ACGT\nB  ACGA\nc  ACGA\n", {"in.txt"},
       "mismatch: in.txt: cannot read as Clustal, line 8: this block has 3 rows; expected the 2 rows of "
       "the first block\n"},
      {"Clustal rows of one block that differ only in case", "CLUSTAL W\n\nSeq  ACGT\nseq  ACGA\n",
       {"in.txt"},
       "mismatch: in.txt: cannot read as Clustal, line 4: the rows 'Seq' and 'seq' of one block differ "
       "only in case, and names are read without regard to case; rename one\n"},
      {"Clustal bases with a digit in them", "CLUSTAL W\n\na  1CGT\nb  1CGA\n", {"in.txt"},
       "mismatch: in.txt: cannot read as Clustal, line 3: expected a row of a name, its bases and an "
       "optional count; found 'a  1CGT'\n"},
      {"FASTA of unequal lengths", ">a\nACGTACGT\n>b\nACG\n>c\nACGTACGTAA\n", {"in.txt"},
       "mismatch: in.txt: cannot read as FASTA, line 3: sequences of unequal length: 'a' has 8 sites, "
       "'b' has 3; expected aligned sequences of one length\n"},
      {"FASTA with a name above ASCII", ">s\xC3\xA9q\nACGT\n>b\nACGT\n", {"in.txt"},
       "mismatch: in.txt, line 1, column 3: the byte 0xC3 cannot be part of an alignment; expected "
       "ASCII text (sequence names included)\n"},
      {"FASTA names that differ only in case", ">Seq1\nACGT\n>b\nACGA\n>seq1\nACGG\n", {"in.txt"},
       "mismatch: in.txt: cannot read as FASTA, line 5: the names 'Seq1' (line 1) and 'seq1' differ "
       "only in case, and names are read without regard to case; rename one\n"},
      // Found by the fuzz targets of the alignment reader.
      {"FASTA header without a sequence (the library leaked)", ">a >d\n", {"in.txt"},
       "mismatch: in.txt: cannot read as FASTA, line 1: sequence 'a >d' has no sites; expected aligned "
       "sequences\n"},
      {"FASTA name of one punctuation character (the library leaked)", ">a\nACGT\n>`\nACGT\n", {"in.txt"},
       "mismatch: in.txt: cannot read as FASTA, line 3: the name '`' is one punctuation character, which "
       "cannot name a sequence\n"},
      {"NEXUS set of states left open (the library ended the program)",
       std::string(kNexusHead) + "FORMAT DATATYPE=DNA;\nMATRIX\na '{AC\nGT'\nb ACGT\n;\nEND;\n", {"in.txt"},
       "mismatch: in.txt, line 6, column 4: the set of states opened by '{' is not closed by '}' on its "
       "line\n"},
      {"Clustal row without bases (a negative length)", "CLUSTAL W\n\na    \nb      ACGA\n", {"in.txt"},
       "mismatch: in.txt: cannot read as Clustal, line 3: expected a row of a name, its bases and an "
       "optional count; found 'a'\n"},
      {"Clustal row twice in a block", "CLUSTAL W\n\nb ACGA\nb ACGT\n", {"in.txt"},
       "mismatch: in.txt: cannot read as Clustal, line 4: the row 'b' comes twice in one block\n"},
      {"PHYLIP header split by a vertical tab (gigabytes claimed)", "2\v4\na ACGT\nb ACGA\n", {"in.txt"},
       "mismatch: in.txt, line 1, column 2: the byte 0x0B cannot be part of an alignment; expected ASCII "
       "text (sequence names included)\n"},
      {"PHYLIP count with a sign in it (the library spent minutes on it)", "5555+55   552\na ACGT\n",
       {"in.txt", "--format", "phylip-interleaved"},
       "mismatch: in.txt, line 1: expected a PHYLIP first line of two whole numbers, the sequences and "
       "the sites; found '5555+55 552'\n"},
      {"Clustal file of a byte-order mark alone (the library leaked)", "\xEF\xBB\xBF", {"in.txt", "--format", "clustal"},
       "mismatch: in.txt: the file is empty; expected an alignment\n"},
      {"FASTA header split by a carriage return alone (the library leaked)", ">,\r\rc\nACGT\n", {"in.txt"},
       "mismatch: in.txt, line 1, column 3: a carriage return not followed by a line feed; expected line "
       "ends of LF or CR LF\n"},
      {"FASTA headers without a name (the library leaked)", ">\nACGT\n>\nACGA\n", {"in.txt"},
       "mismatch: in.txt: cannot read as FASTA, line 1: a header without a name; expected '>' and the "
       "sequence's name\n"},
      {"PHYLIP count after 60 zeros", "2 " + std::string(60, '0') + "1474845173\na ACGT\nb ACGA\n",
       {"in.txt"},
       "mismatch: in.txt, line 1: the PHYLIP first line claims 2 sequences of 1474845173 sites, more "
       "characters than the file's 87 bytes hold\n"},
      {"FASTA name given twice", ">a\nACGT\n>a\nACGA\n", {"in.txt"},
       "mismatch: in.txt: cannot read as FASTA, line 3: the name 'a' is given to two sequences (lines 1 "
       "and 3); expected one name per sequence\n"},
  };
  // The cases do not depend on each other: a mismatch in one is recorded under its name and the
  // loop goes on.
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty text means that the arguments name one of the files made above. An in.txt left by
    // an earlier case is then not on the command line and plays no part.
    if (!c.file.empty()) write_file(dir.file("in.txt"), c.file);
    const Outcome o = run_capped(dir, c.args);
    // A crash gives -1 and a failed start 127, so exactly 1 means that the program itself refused
    // the input.
    EXPECT_EQ(o.status, 1);
    // The whole text is compared, not a part of it: a further line from a library or a sanitizer
    // would fail the case as well.
    EXPECT_EQ(o.err, c.message);
  }
}

// A byte-order mark before FASTA or PHYLIP text is skipped.
TEST(MismatchHostileInput, ByteOrderMarkIsSkipped) {
  TempDir dir;
  // The second literal is in two pieces because a hex escape takes in all hex digits that follow:
  // "\xBF2" would be read as one number too large for a character. The '>' of the first literal is
  // no hex digit and needs no split.
  for (const std::string& text : {std::string("\xEF\xBB\xBF>a\nACGT\n>b\nACGA\n"),
                                  std::string("\xEF\xBB\xBF" "2 4\na ACGT\nb ACGA\n")}) {
    write_file(dir.file("bom.txt"), text);
    // Bytes above 127 are refused elsewhere in an alignment, so a mark that was not skipped would
    // give status 1 and a message here.
    const Outcome o = run_capped(dir, {"bom.txt", "--prefix", "out"});
    EXPECT_EQ(o.status, 3) << o.err;  // written; no moment estimates for two sequences
    EXPECT_EQ(o.err, "");
    // ACGT and ACGA differ at one site, which makes one pair with 1 difference and none with 0. A
    // mark taken into the first name or the counts would not leave this table for both formats.
    EXPECT_EQ(read_file(dir.file("out_mismatch.xl")), "differences\tpairs\n0\t0\n1\t1\n");
  }
}

}  // namespace
