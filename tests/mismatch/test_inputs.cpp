// The inputs of mismatch besides one alignment, each against the alignment
// it stands for: a haplotype table against the expanded alignment, variant
// calls written here from an alignment against that alignment, --sites and
// --mask against the alignment cut by hand; haplotype counts with missing
// sites against a re-derivation; subsample means against a direct
// computation.

#include <gtest/gtest.h>

#include <htslib/bgzf.h>
#include <htslib/tbx.h>
#include <htslib/vcf.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mismatch/inputs.h"
#include "tests/support/run_program.h"
#include "tests/support/scoped.h"

using testsupport::file_exists;
using testsupport::lines_of;
using testsupport::read_file;
using testsupport::run_program;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// The runs work in a temporary folder, so this path must not depend on the current one. Expected
// numbers further down (119 sequences, 357 columns, 53 and 56 haplotypes) hold for this file only.
const std::string kMandenka = std::string(EXAMPLES_DIR) + "/mandenka_hvs1.fasta";

// Runs the program inside the temporary folder, so plain names of inputs and outputs are resolved
// there. Only a timeout is checked here; the exit status is left to the caller, as several tests
// expect 1 or 2.
RunResult run_mismatch(const TempDir& dir, const std::vector<std::string>& args) {
  RunResult r = run_program(MISMATCH_BIN, args, "", dir.path(), 120);
  EXPECT_FALSE(r.timed_out);
  return r;
}

// Two lists in step: seqs[i] belongs to names[i], and code that adds to one must add to the other.
struct Fasta {
  std::vector<std::string> names, seqs;
};

// A plain reader kept apart from the program's own, so that the tests do not check a reader
// against itself. The name is the whole header after '>', and sequence lines are joined as they
// stand. The first line with text must be a header, because a sequence line is added to the last
// sequence.
Fasta read_fasta(const std::string& path) {
  Fasta f;
  for (const std::string& line : lines_of(read_file(path))) {
    if (line.empty()) continue;
    if (line[0] == '>') {
      f.names.push_back(line.substr(1));
      // The empty sequence is added together with its name, which gives the lines that follow
      // something to append to and keeps the two lists equally long.
      f.seqs.emplace_back();
    } else {
      f.seqs.back() += line;
    }
  }
  return f;
}

// The reverse of read_fasta, with each sequence on one line whatever its length.
std::string fasta_text(const Fasta& f) {
  std::string t;
  for (std::size_t i = 0; i < f.names.size(); ++i) t += ">" + f.names[i] + "\n" + f.seqs[i] + "\n";
  return t;
}

// Returns what follows the key and its tab on the first line that has them. The tab is part of the
// match, so "haplotypes" does not find the line of "haplotypes_missing". A key that is absent
// gives "(none)", which fails a text comparison and makes std::stod throw.
std::string stat_value(const std::string& stats, const std::string& key) {
  for (const std::string& line : lines_of(stats))
    if (line.compare(0, key.size() + 1, key + "\t") == 0) return line.substr(key.size() + 1);
  return "(none)";
}

// A file without the lines that name the input (and the given keys).
std::string without_lines(const std::string& text, const std::vector<std::string>& prefixes) {
  std::string out;
  bool in_block = false;
  for (const std::string& line : lines_of(text)) {
    // The JSON block that describes the input is left out whole. It is recognised by its exact
    // indentation, so a deeper closing brace does not end it; the block must close with "  }," or
    // the rest of the text would go too.
    if (line == "  \"input\": {") {
      in_block = true;
      continue;
    }
    if (in_block) {
      if (line == "  },") in_block = false;
      continue;
    }
    bool drop = false;
    // A line goes if it starts with any of the prefixes. The tab or colon at the end of a prefix
    // keeps longer keys with the same beginning.
    for (const std::string& p : prefixes) drop = drop || line.compare(0, p.size(), p) == 0;
    if (!drop) out += line + "\n";
  }
  return out;
}

// The stats files and the JSON each write the name of the input in their own form, and both must
// be dropped, as two runs compared here read differently named files.
const std::vector<std::string> kInputLines = {"alignment\t", "  \"alignment\":"};

// Every file of two runs equal but the lines naming the input.
void expect_same_files(const TempDir& dir, const std::string& a, const std::string& b,
                       const std::vector<std::string>& names,
                       const std::vector<std::string>& also_drop = {}) {
  // A copy, since the shared list is const and the further keys hold for this call only.
  std::vector<std::string> drop = kInputLines;
  drop.insert(drop.end(), also_drop.begin(), also_drop.end());
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // A missing file ends the comparison at once, so two absent files cannot pass as equal. The
    // names after it are then not compared.
    ASSERT_TRUE(file_exists(dir.file(a + "/" + name)));
    ASSERT_TRUE(file_exists(dir.file(b + "/" + name)));
    EXPECT_EQ(without_lines(read_file(dir.file(a + "/" + name)), drop),
              without_lines(read_file(dir.file(b + "/" + name)), drop));
  }
}

// The search goes on behind the text just put in, so a replacement that contains the searched text
// is not replaced again. The searched text must not be empty, or the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The console after its first line (which names the input), with the
// output folder dir (and the JSON file dir.json) read as OUT.
std::string after_first_line(const std::string& text, const std::string& dir) {
  // Without a line end, find gives npos and npos + 1 wraps to 0, so the whole text is kept.
  std::string t = text.substr(text.find('\n') + 1);
  // The folder names are short, such as "fa" or "m", and could occur inside other words. They are
  // therefore replaced only within these fixed phrases.
  t = replace_all(t, " in " + dir + "\n", " in OUT\n");
  t = replace_all(t, "wrote " + dir + "/", "wrote OUT/");
  return replace_all(t, "wrote " + dir + ".json", "wrote OUT.json");
}

// ---------------------------------------------------------------------------
// Haplotype frequencies.

TEST(HaplotypeTable, EveryOutputEqualsTheExpandedAlignment) {
  TempDir dir;
  const Fasta all = read_fasta(kMandenka);
  // The distinct sequences in order of first appearance, counted in two
  // groups (the first 50 sequences and the others).
  std::vector<std::string> haps;
  // Maps a sequence to its place in haps, count_a and count_b, which grow together.
  std::map<std::string, std::size_t> index;
  std::vector<std::size_t> count_a, count_b;
  for (std::size_t i = 0; i < all.seqs.size(); ++i) {
    auto it = index.find(all.seqs[i]);
    if (it == index.end()) {
      // The place is taken before the sequence is appended, so the size of haps is the index the
      // new entry will get.
      it = index.emplace(all.seqs[i], haps.size()).first;
      haps.push_back(all.seqs[i]);
      // Both groups start at 0 for a new haplotype. One first met after the 50th sequence keeps 0
      // in group A, and such a row must add no sequence to A.
      count_a.push_back(0);
      count_b.push_back(0);
    }
    // The condition chooses the list and the index the entry. With 119 sequences, 50 are counted
    // in A and 69 in B.
    ++(i < 50 ? count_a : count_b)[it->second];
  }
  // Makes sure that the comparison rests on a table with many rows, not on a few haplotypes.
  ASSERT_GT(haps.size(), 40u);
  Fasta hap_fasta, expanded;
  std::string table = "haplotype\tA\tB\n", groups;
  for (std::size_t h = 0; h < haps.size(); ++h) {
    hap_fasta.names.push_back("H" + std::to_string(h + 1));
    hap_fasta.seqs.push_back(haps[h]);
    table += "H" + std::to_string(h + 1) + "\t" + std::to_string(count_a[h]) + "\t" +
             std::to_string(count_b[h]) + "\n";
  }
  // Expanded as documented: group by group, haplotype by haplotype.
  for (const char* g : {"A", "B"})
    for (std::size_t h = 0; h < haps.size(); ++h)
      for (std::size_t k = 0; k < (g[0] == 'A' ? count_a : count_b)[h]; ++k) {
        // The running number makes each name unique, and the same name goes into the alignment and
        // the groups file, which is what ties a sequence to its group.
        const std::string name = "ind" + std::to_string(expanded.names.size());
        expanded.names.push_back(name);
        expanded.seqs.push_back(haps[h]);
        groups += name + "\t" + g + "\n";
      }
  write_file(dir.file("haps.fasta"), fasta_text(hap_fasta));
  write_file(dir.file("counts.tsv"), table);
  write_file(dir.file("expanded.fasta"), fasta_text(expanded));
  write_file(dir.file("groups.txt"), groups);
  // The file name after --json is at index 8 and is replaced by position below. A new option has
  // to go behind it, or the wrong argument is overwritten.
  const std::vector<std::string> common = {"--seed", "3", "--simulations", "200", "--table-list",
                                           "--prefix", "s", "--json", "run.json", "--amova",
                                           "--permutations", "99"};
  // Both runs share seed and prefix, so equal data must give equal simulated values and equal file
  // names. Only the output folders differ, which lets the files be compared name by name.
  std::vector<std::string> a = common, b = common;
  a.insert(a.end(), {"-o", "table", "--haplotypes", "haps.fasta", "--counts", "counts.tsv"});
  b.insert(b.end(), {"-o", "expanded", "--groups", "groups.txt", "expanded.fasta"});
  // --json FILE is relative to the working folder: one per run.
  a[8] = "table.json";
  b[8] = "expanded.json";
  const RunResult ra = run_mismatch(dir, a), rb = run_mismatch(dir, b);
  ASSERT_EQ(ra.exit_status, 0) << ra.err;
  ASSERT_EQ(rb.exit_status, 0) << rb.err;
  expect_same_files(dir, "table", "expanded",
                    {"s_A.txt", "s_A_mismatch.xl", "s_A_stats.xl", "s_A_tables.tsv", "s_B.txt",
                     "s_B_mismatch.xl", "s_B_stats.xl", "s_B_tables.tsv", "s_groups.tsv",
                     "s_amova.tsv", "s_pairwise.tsv"});
  // These two files are compared apart from the list above because they lie in the working folder,
  // not in the output folders.
  EXPECT_EQ(without_lines(read_file(dir.file("table.json")), kInputLines),
            without_lines(read_file(dir.file("expanded.json")), kInputLines));
  EXPECT_EQ(after_first_line(ra.out, "table"), after_first_line(rb.out, "expanded"));
  // The line left out of the comparison is checked by itself: it has to name both the sequences
  // and the counts.
  EXPECT_EQ(stat_value(read_file(dir.file("table/s_A_stats.xl")), "alignment"),
            "haps.fasta with counts counts.tsv");
  EXPECT_NE(ra.out.find(std::to_string(haps.size()) + " haplotypes"), std::string::npos) << ra.out;

  // One count column: the whole sample, no groups.
  std::string one = "haplotype\tMandenka\n";
  for (std::size_t h = 0; h < haps.size(); ++h)
    one += "H" + std::to_string(h + 1) + "\t" + std::to_string(count_a[h] + count_b[h]) + "\n";
  write_file(dir.file("one.tsv"), one);
  Fasta whole;
  // The same order as the table's rows, each haplotype repeated by its total over both groups.
  for (std::size_t h = 0; h < haps.size(); ++h)
    for (std::size_t k = 0; k < count_a[h] + count_b[h]; ++k) {
      whole.names.push_back("w" + std::to_string(whole.names.size()));
      whole.seqs.push_back(haps[h]);
    }
  write_file(dir.file("whole.fasta"), fasta_text(whole));
  const RunResult r1 = run_mismatch(dir, {"--seed", "3", "--simulations", "200", "--prefix", "w", "-o",
                                          "one", "--haplotypes", "haps.fasta", "--counts", "one.tsv"});
  const RunResult r2 =
      run_mismatch(dir, {"--seed", "3", "--simulations", "200", "--prefix", "w", "-o", "whole", "whole.fasta"});
  ASSERT_EQ(r1.exit_status, 0) << r1.err;
  ASSERT_EQ(r2.exit_status, 0) << r2.err;
  expect_same_files(dir, "one", "whole", {"w.txt", "w_mismatch.xl", "w_stats.xl"});
  EXPECT_EQ(after_first_line(r1.out, "one"), after_first_line(r2.out, "whole"));
}

TEST(HaplotypeTable, BadTablesAreRefusedByName) {
  TempDir dir;
  // The two names that each table below is checked against.
  write_file(dir.file("h.fasta"), ">h1\nACGT\n>h2\nACGA\n");
  // Each table breaks one rule, and the text beside it is the part of the message that names the
  // culprit: the haplotype, the group or the cell. A single count of 0 is allowed; a group in
  // which every count is 0 is not. The last table stands for 200 million sequences of 4 sites, 800
  // million bases, though the file itself is tiny.
  struct Bad {
    const char* table;
    const char* says;
  } cases[] = {
      {"haplotype\tA\nh1\t2\nh3\t1\nh2\t1\n", "'h3' is not among the sequences"},
      {"haplotype\tA\nh1\t2\n", "'h2' of the sequences has no line"},
      {"haplotype\tA\nh1\t2\nh2\tx\n", "the count of 'h2' in group 'A' is 'x'"},
      {"haplotype\tA\tB\nh1\t2\t1\nh2\t1\n", "expected 3 tab-separated cells"},
      {"haplotype\tA\tA\nh1\t2\t1\nh2\t1\t1\n", "the group 'A' is named twice"},
      {"haplotype\tA\tB\nh1\t2\t0\nh2\t1\t0\n", "the group 'B' counts no individual"},
      {"haplotype\tA\nh1\t2\nh1\t1\nh2\t1\n", "'h1' is listed twice"},
      {"haplotype\tA\nh1\t100000000\nh2\t100000000\n", "more than --max-input-size allows"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.table);
    write_file(dir.file("c.tsv"), c.table);
    const RunResult r = run_mismatch(dir, {"--seed", "1", "--haplotypes", "h.fasta", "--counts", "c.tsv"});
    EXPECT_EQ(r.exit_status, 1);
    // Only a part of the message is compared, so the wording around it may change without breaking
    // the test.
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  // The haplotypes come without their counts here. That is an error in the command line, with
  // status 2, while the faulty tables above give status 1.
  const RunResult both = run_mismatch(dir, {"--haplotypes", "h.fasta", "h.fasta"});
  EXPECT_EQ(both.exit_status, 2);
  EXPECT_NE(both.err.find("go together"), std::string::npos) << both.err;
}

// ---------------------------------------------------------------------------
// Variant calls, written here from an alignment.

// The reference: each column's most common base.
std::string consensus(const Fasta& f) {
  // The sequences must all be as long as the first, which sets the number of columns. The result
  // holds only A, C, G and T, and vcf_of relies on that for its REF column.
  std::string ref;
  for (std::size_t c = 0; c < f.seqs.front().size(); ++c) {
    std::map<char, int> n;
    for (const std::string& s : f.seqs)
      if (std::string("ACGT").find(s[c]) != std::string::npos) ++n[s[c]];
    // Only a strictly larger count replaces the best, so a tie goes to the base that comes first
    // in the alphabet: two A and two C give A. A column without any base gives A as well.
    char best = 'A';
    for (const auto& kv : n)
      if (kv.second > n[best]) best = kv.first;
    ref += best;
  }
  return ref;
}

// A VCF of the alignment against ref: a record at every column where a
// sequence differs from the reference or lacks data, a base other than
// A, C, G, T a missing call.  Diploid: sequences 2i and 2i+1 are the two
// phased haplotypes of sample i (sep '|'), or unphased with sep '/'.
std::string vcf_of(const Fasta& f, const std::string& ref, int ploidy, char sep = '|') {
  std::ostringstream o;
  o << "##fileformat=VCFv4.2\n##contig=<ID=chrM,length=" << ref.size() << ">\n"
    << "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
    << "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
  // The condition asks for a full set of sequences per sample, so a sequence left over at the end
  // is dropped. A diploid sample takes the name of its first sequence.
  for (std::size_t i = 0; i + ploidy - 1 < f.names.size(); i += ploidy) o << "\t" << f.names[i];
  o << "\n";
  for (std::size_t c = 0; c < ref.size(); ++c) {
    // Other bases are listed in the order in which the sequences show them, and that order fixes
    // the allele numbers used in the calls.
    std::string alts;
    bool any = false;
    for (const std::string& s : f.seqs) {
      if (s[c] != ref[c]) any = true;
      if (std::string("ACGT").find(s[c]) != std::string::npos && s[c] != ref[c] &&
          alts.find(s[c]) == std::string::npos)
        alts += s[c];
    }
    // A column in which every sequence has the reference base gets no record. The program has to
    // fill such sites from the reference to arrive at the same alignment.
    if (!any) continue;
    o << "chrM\t" << c + 1 << "\t.\t" << ref[c] << "\t";
    // A column can differ through missing data alone. It then has no other allele to list, and VCF
    // writes that as a dot.
    if (alts.empty()) o << ".";
    for (std::size_t k = 0; k < alts.size(); ++k) o << (k ? "," : "") << alts[k];
    o << "\t.\tPASS\t.\tGT";
    // Turns a base into its allele number. With reference A and the column A, G, N, T the list is
    // "GT" and the calls are 0, 1, . and 2.
    auto call = [&](char b) {
      if (b == ref[c]) return std::string("0");
      const std::size_t k = alts.find(b);
      return k == std::string::npos ? std::string(".") : std::to_string(k + 1);
    };
    // For two haplotypes the second call follows the separator, so a sample with A and G at
    // reference A reads 0|1, or 0/1 when unphased.
    for (std::size_t i = 0; i + ploidy - 1 < f.seqs.size(); i += ploidy) {
      o << "\t" << call(f.seqs[i][c]);
      if (ploidy == 2) o << sep << call(f.seqs[i + 1][c]);
    }
    o << "\n";
  }
  return o.str();
}

// bgzip-compressed and indexed with tabix, through htslib.
void write_indexed(const std::string& path, const std::string& text) {
  // Tabix needs the blocked gzip that bgzf writes; a file from plain gzip cannot be indexed.
  BGZF* fp = bgzf_open(path.c_str(), "w");
  ASSERT_NE(fp, nullptr);
  ASSERT_EQ(bgzf_write(fp, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  // The file has to be closed before it is indexed, since the last block is written only then.
  ASSERT_EQ(bgzf_close(fp), 0);
  // A minimum shift of 0 asks htslib for a .tbi index, written beside the file, where a reader
  // looks for it.
  ASSERT_EQ(tbx_index_build(path.c_str(), 0, &tbx_conf_vcf), 0);
}

// The same calls as BCF with a CSI index, through htslib.
void write_bcf(const std::string& vcf_path, const std::string& bcf_path) {
  // Reads the text calls and writes them back in binary form, so that both files hold the same
  // records. A BCF record refers to contigs and tags through the header, which is why vcf_of
  // declares chrM and GT.
  htsFile* in = hts_open(vcf_path.c_str(), "r");
  ASSERT_NE(in, nullptr);
  bcf_hdr_t* hdr = bcf_hdr_read(in);
  htsFile* out = hts_open(bcf_path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(bcf_hdr_write(out, hdr), 0);
  // One record is used again for every line read; bcf_read returns 0 for as long as it fills it.
  bcf1_t* rec = bcf_init();
  while (bcf_read(in, hdr, rec) == 0) ASSERT_EQ(bcf_write(out, hdr, rec), 0);
  bcf_destroy(rec);
  bcf_hdr_destroy(hdr);
  hts_close(in);
  // Closing writes out the last block, so its result is checked, and the index is built only
  // afterwards.
  ASSERT_EQ(hts_close(out), 0);
  // Any shift above 0 gives a .csi index; 14 makes its smallest bins 2^14 = 16384 bases wide.
  ASSERT_EQ(bcf_index_build(bcf_path.c_str(), 14), 0);
}

TEST(VariantCalls, HaploidCallsEqualTheAlignment) {
  TempDir dir;
  const Fasta f = read_fasta(kMandenka);
  const std::string ref = consensus(f);
  // The header carries a second word on purpose: the calls name the contig chrM, so only the first
  // word may count as the name.
  write_file(dir.file("ref.fasta"), ">chrM reference\n" + ref + "\n");
  write_file(dir.file("calls.vcf"), vcf_of(f, ref, 1));
  write_indexed(dir.file("calls.vcf.gz"), vcf_of(f, ref, 1));
  const std::vector<std::string> common = {"--seed", "2", "--simulations", "200", "--prefix", "m"};
  // Each run gets its own output folder under the common prefix m, so the results stay side by
  // side with equal file names.
  auto run = [&](const std::string& out, std::vector<std::string> extra) {
    std::vector<std::string> args = common;
    args.insert(args.end(), {"-o", out});
    args.insert(args.end(), extra.begin(), extra.end());
    return run_mismatch(dir, args);
  };
  const RunResult fa = run("fa", {kMandenka});
  const RunResult vcf = run("vcf", {"--reference", "ref.fasta", "calls.vcf"});
  ASSERT_EQ(fa.exit_status, 0) << fa.err;
  ASSERT_EQ(vcf.exit_status, 0) << vcf.err;
  expect_same_files(dir, "fa", "vcf", {"m.txt", "m_mismatch.xl", "m_stats.xl"});
  EXPECT_EQ(after_first_line(fa.out, "fa"), after_first_line(vcf.out, "vcf"));
  // The console has to say how the calls were understood: one haploid sample for each of the 119
  // sequences.
  EXPECT_NE(vcf.out.find("119 samples (haploid)"), std::string::npos) << vcf.out;

  // A region through the index, against the alignment's columns 101-300.
  const RunResult cut = run("cut", {"--sites", "101-300", kMandenka});
  const RunResult region = run("region", {"--reference", "ref.fasta", "--region", "chrM:101-300", "calls.vcf.gz"});
  ASSERT_EQ(cut.exit_status, 0) << cut.err;
  ASSERT_EQ(region.exit_status, 0) << region.err;
  expect_same_files(dir, "cut", "region", {"m.txt", "m_mismatch.xl"});
  // The stats are compared apart from the others because the cut was made with --sites and is
  // expected to say so, while the region run was not.
  EXPECT_EQ(without_lines(read_file(dir.file("region/m_stats.xl")), {"alignment\t", "sites\t"}),
            without_lines(read_file(dir.file("cut/m_stats.xl")), {"alignment\t", "sites\t"}));
  EXPECT_NE(region.out.find("(through the index)"), std::string::npos) << region.out;
  // 300 - 101 + 1 = 200: both ends of the region are included, and sites without a record count as
  // columns.
  EXPECT_EQ(stat_value(read_file(dir.file("region/m_stats.xl")), "columns"), "200");
  // The same region without an index, read past the other records.
  const RunResult scan = run("scan", {"--reference", "ref.fasta", "--region", "chrM:101-300", "calls.vcf"});
  ASSERT_EQ(scan.exit_status, 0) << scan.err;
  expect_same_files(dir, "cut", "scan", {"m.txt", "m_mismatch.xl"});
  // BCF, whole and through its index.
  write_bcf(dir.file("calls.vcf"), dir.file("calls.bcf"));
  const RunResult bcf = run("bcf", {"--reference", "ref.fasta", "calls.bcf"});
  ASSERT_EQ(bcf.exit_status, 0) << bcf.err;
  expect_same_files(dir, "fa", "bcf", {"m.txt", "m_mismatch.xl", "m_stats.xl"});
  const RunResult bcf_region = run("bcf_region", {"--reference", "ref.fasta", "--region", "chrM:101-300", "calls.bcf"});
  ASSERT_EQ(bcf_region.exit_status, 0) << bcf_region.err;
  expect_same_files(dir, "cut", "bcf_region", {"m.txt", "m_mismatch.xl"});
  EXPECT_NE(bcf_region.out.find("(through the index)"), std::string::npos) << bcf_region.out;
  // Sites on the reference within the region.
  const RunResult sites = run("sites", {"--reference", "ref.fasta", "--region", "chrM:101-300",
                                        "--sites", "150-250", "calls.vcf.gz"});
  // The numbers still count from the start of the reference. Counted from the start of the region,
  // site 150 would be 101 + 149 = 250, and the two runs would differ.
  const RunResult cut2 = run("cut2", {"--sites", "150-250", kMandenka});
  ASSERT_EQ(sites.exit_status, 0) << sites.err;
  expect_same_files(dir, "cut2", "sites", {"m.txt", "m_mismatch.xl"});
}

TEST(VariantCalls, PhasedDiploidCallsAreTwoSequences) {
  TempDir dir;
  Fasta f = read_fasta(kMandenka);
  // 119 is odd, and vcf_of would leave the last sequence out. It is removed from the alignment as
  // well, so that both sides hold the same 118.
  f.names.pop_back();  // 118 sequences, 59 samples
  f.seqs.pop_back();
  write_file(dir.file("even.fasta"), fasta_text(f));
  const std::string ref = consensus(f);
  write_file(dir.file("ref.fasta"), ">chrM\n" + ref + "\n");
  write_file(dir.file("phased.vcf"), vcf_of(f, ref, 2, '|'));
  write_file(dir.file("unphased.vcf"), vcf_of(f, ref, 2, '/'));
  const RunResult fa = run_mismatch(dir, {"--seed", "2", "--simulations", "100", "-o", "fa", "--prefix", "m", "even.fasta"});
  const RunResult ph = run_mismatch(dir, {"--seed", "2", "--simulations", "100", "-o", "ph", "--prefix", "m",
                                          "--reference", "ref.fasta", "phased.vcf"});
  ASSERT_EQ(ph.exit_status, 0) << ph.err;
  expect_same_files(dir, "fa", "ph", {"m.txt", "m_mismatch.xl", "m_stats.xl"});
  EXPECT_NE(ph.out.find("59 samples (phased diploid"), std::string::npos) << ph.out;

  // Without phase nothing tells which allele of a heterozygous call belongs to which of the two
  // sequences, so the program must refuse and not guess.
  const RunResult un = run_mismatch(dir, {"--seed", "2", "--reference", "ref.fasta", "unphased.vcf"});
  EXPECT_EQ(un.exit_status, 1);
  EXPECT_NE(un.err.find("unphased heterozygous call"), std::string::npos) << un.err;
  // --haploid-calls: one sequence per sample, a heterozygous call missing.
  const RunResult hap = run_mismatch(dir, {"--seed", "2", "--simulations", "100", "-o", "hap", "--reference",
                                           "ref.fasta", "--haploid-calls", "unphased.vcf"});
  ASSERT_EQ(hap.exit_status, 0) << hap.err;
  // No prefix is given, so the output takes its name from unphased.vcf. One sequence per sample
  // makes 118 / 2 = 59.
  EXPECT_EQ(stat_value(read_file(dir.file("hap/unphased_stats.xl")), "sequences"), "59");
  EXPECT_NE(hap.out.find("heterozygous calls read as missing"), std::string::npos) << hap.out;
}

TEST(VariantCalls, IndelsAndMismatchedReference) {
  TempDir dir;
  write_file(dir.file("ref.fasta"), ">MT\nACGTACGTAC\n");
  // A deletion of sites 3-4 in s2, an insertion after site 6 in s1 (left
  // out), an SNV at site 8, a missing call at site 10.
  const std::string vcf =
      "##fileformat=VCFv4.2\n##contig=<ID=MT,length=10>\n"
      "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts1\ts2\ts3\n"
      "MT\t2\t.\tCGT\tC\t.\t.\t.\tGT\t0\t1\t0\n"
      "MT\t6\t.\tC\tCTT\t.\t.\t.\tGT\t1\t0\t0\n"
      "MT\t8\t.\tT\tA\t.\t.\t.\tGT\t1\t1\t0\n"
      "MT\t10\t.\tC\tG\t.\t.\t.\tGT\t.\t0\t1\n";
  write_file(dir.file("c.vcf"), vcf);
  // The same as an alignment: s1 ACGTACGAAN, s2 AC--ACGAAC, s3 ACGTACGTAG.
  write_file(dir.file("c.fasta"), ">s1\nACGTACGAAN\n>s2\nAC--ACGAAC\n>s3\nACGTACGTAG\n");
  // Both treatments of gaps are run because the deletion has to arrive as a gap and not as missing
  // data: the two are counted alike in one mode and differently in the other.
  for (const char* gaps : {"missing", "state"}) {
    SCOPED_TRACE(gaps);
    const std::string out_a = std::string("a_") + gaps, out_b = std::string("b_") + gaps;
    const RunResult a = run_mismatch(dir, {"--seed", "1", "--simulations", "10", "--gaps", gaps, "-o", out_a,
                                           "--prefix", "m", "c.fasta"});
    const RunResult b = run_mismatch(dir, {"--seed", "1", "--simulations", "10", "--gaps", gaps, "-o", out_b,
                                           "--prefix", "m", "--reference", "ref.fasta", "c.vcf"});
    // Any status but 1 is accepted, since a sample this small may be written with another status.
    // Equal files are the real check.
    ASSERT_NE(b.exit_status, 1) << b.err;
    expect_same_files(dir, out_a, out_b, {"m_mismatch.xl", "m_stats.xl"});
    // The records at 8 and 10 are the substitutions, those at 2 and 6 the indels. The insertion is
    // counted here although it adds no column.
    EXPECT_NE(b.out.find("2 substitutions, 2 with indels"), std::string::npos) << b.out;
  }
  // The name and the length fit, but the bases do not: the first record has CGT at site 2, where
  // this reference has AAA.
  write_file(dir.file("wrong.fasta"), ">MT\nAAAAAAAAAA\n");
  const RunResult w = run_mismatch(dir, {"--reference", "wrong.fasta", "c.vcf"});
  EXPECT_EQ(w.exit_status, 1);
  EXPECT_NE(w.err.find("does not match the reference"), std::string::npos) << w.err;
  // The calls alone do not say what stands at the sites without a record, so the message has to
  // point to the missing option.
  const RunResult none = run_mismatch(dir, {"c.vcf"});
  EXPECT_EQ(none.exit_status, 1);
  EXPECT_NE(none.err.find("--reference"), std::string::npos) << none.err;
  // Lines htslib cannot read are refused by place (they were read at site 0,
  // one byte before the reference, or through a missing allele); a tag or
  // contig the header leaves out is read as htslib declares it.
  const std::string head = "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts1\ts2\n";
  using namespace std::string_literals;
  // The lines are std::string, and the one with NUL bytes uses the s suffix, which keeps its full
  // length; a plain literal would be cut at the first NUL.
  const struct {
    std::string line;
    const char* message;  // "" when read
  } lines[] = {
      {"MT\t.\t.\tC\tA\t.\t.\t.\tGT\t0\t1\n", "MT:0: the record has no position"},
      {"MT\t0\t.\tC\tA\t.\t.\t.\tGT\t0\t1\n", "MT:0: the record has no position"},
      {"MT\t6\t.\0\0\0\tC\tT\t.\t.\t.\tGT\t0\t1\nMT\1\0\0G\t.\t.\t.\tGT\t0\t1\n"s,
       "the record cannot be read"},
      // htslib ended the program here, silently, with status 1.
      {"MT\t6\t.\tC\tT\t.\t.\t.\t:GT\t0\t1\n", "MT:6: the GT field cannot be read"},
      {"MT\t8\t.\tT\tA\t.\t.\tXY=1\tGT\t0\t1\n", ""},
  };
  for (const auto& c : lines) {
    SCOPED_TRACE(c.line);
    write_file(dir.file("bad.vcf"), head + c.line);
    const RunResult r = run_mismatch(dir, {"--simulations", "10", "-o", "bad", "--reference", "ref.fasta", "bad.vcf"});
    // An empty message marks the line that must be read. It is then checked by the count of
    // records on the console, so a record skipped in silence would fail too.
    if (*c.message == '\0') {
      // Two sequences: read, and no taufit input (status 3).
      EXPECT_NE(r.exit_status, 1) << r.err;
      EXPECT_NE(r.out.find("1 records: 1 substitutions"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.exit_status, 1);
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
  }
}

// ---------------------------------------------------------------------------
// --sites and --mask against the alignment cut by hand.

TEST(Sites, SitesAndMaskEqualTheAlignmentCutByHand) {
  TempDir dir;
  const Fasta f = read_fasta(kMandenka);
  // Keep 20-200 and 250-357, mask 60-80 and 300 (and BED 0-based 59-80, 299-300).
  auto kept = [](std::size_t site) {
    // Sites count from 1. The two ranges hold 181 + 108 = 289 sites and the mask takes 21 + 1 of
    // them, which leaves the 267 columns that the console must report.
    return ((site >= 20 && site <= 200) || (site >= 250 && site <= 357)) && !(site >= 60 && site <= 80) &&
           site != 300;
  };
  Fasta cut = f;
  for (std::string& s : cut.seqs) {
    std::string t;
    // c counts from 0 and the sites from 1, hence c + 1.
    for (std::size_t c = 0; c < s.size(); ++c)
      if (kept(c + 1)) t += s[c];
    s = t;
  }
  write_file(dir.file("cut.fasta"), fasta_text(cut));
  // BED starts count from 0 and its ends are not included, so 59 to 80 means sites 60 to 80, and
  // 299 to 300 is site 300 alone. The track line holds no range and has to be passed over.
  write_file(dir.file("mask.bed"), "track name=mask\nchrM\t59\t80\nchrM\t299\t300\n");
  const std::vector<std::string> common = {"--seed", "4", "--simulations", "200", "--prefix", "m", "--json"};
  const RunResult hand = run_mismatch(dir, {"--seed", "4", "--simulations", "200", "--prefix", "m", "--json",
                                            "hand.json", "-o", "hand", "cut.fasta"});
  const RunResult ranges = run_mismatch(dir, {"--seed", "4", "--simulations", "200", "--prefix", "m", "--json",
                                              "ranges.json", "-o", "ranges", "--sites", "20-200,250-357",
                                              "--mask", "60-80,300", kMandenka});
  // The ranges are given in reverse order. The result must still equal the cut, so they choose
  // columns but do not reorder them.
  const RunResult bed = run_mismatch(dir, {"--seed", "4", "--simulations", "200", "--prefix", "m", "-o", "bed",
                                           "--sites", "250-357,20-200", "--mask", "mask.bed", kMandenka});
  ASSERT_EQ(hand.exit_status, 0) << hand.err;
  ASSERT_EQ(ranges.exit_status, 0) << ranges.err;
  ASSERT_EQ(bed.exit_status, 0) << bed.err;
  // The cut alignment was read without the two options, so their lines are dropped here and
  // checked on their own below.
  expect_same_files(dir, "hand", "ranges", {"m.txt", "m_mismatch.xl", "m_stats.xl"}, {"sites\t", "mask\t"});
  expect_same_files(dir, "hand", "bed", {"m.txt", "m_mismatch.xl", "m_stats.xl"}, {"sites\t", "mask\t"});
  // Named in every output that can carry it.
  const std::string stats = read_file(dir.file("ranges/m_stats.xl"));
  EXPECT_EQ(stat_value(stats, "sites"), "20-200,250-357");
  EXPECT_EQ(stat_value(stats, "mask"), "60-80,300");
  // A mask from a file is reported by the file's name, one given as ranges by its text.
  EXPECT_EQ(stat_value(read_file(dir.file("bed/m_stats.xl")), "mask"), "mask.bed");
  const std::string json = read_file(dir.file("ranges.json"));
  EXPECT_NE(json.find("\"sites\": \"20-200,250-357\""), std::string::npos);
  EXPECT_NE(json.find("\"mask\": \"60-80,300\""), std::string::npos);
  EXPECT_NE(ranges.out.find("sites 20-200,250-357 (--sites), mask 60-80,300 (--mask): 267 of 357 columns kept"),
            std::string::npos)
      << ranges.out;

  // In turn: a site before the first, a range that runs backwards, no number, no end, and a comma
  // with nothing after it. None of them may be read as some nearby range.
  for (const char* bad : {"0-5", "9-3", "x", "5-", "1-400,"}) {
    const RunResult r = run_mismatch(dir, {"--sites", bad, kMandenka});
    EXPECT_EQ(r.exit_status, 1) << bad;
    EXPECT_NE(r.err.find("--sites: '"), std::string::npos) << r.err;
  }
  // A well-formed range may lie beyond the 357 columns. It is refused later and with another
  // message, because nothing remains to be analysed.
  const RunResult nothing = run_mismatch(dir, {"--sites", "500-600", kMandenka});
  EXPECT_EQ(nothing.exit_status, 1);
  EXPECT_NE(nothing.err.find("no column is left"), std::string::npos) << nothing.err;
}

// ---------------------------------------------------------------------------
// Haplotypes with missing sites.

// The rule, re-derived plainly over strings ('N' missing): complete
// sequences by identity in order; then the others, fewest missing sites
// first (ties in order), each joining the compatible haplotype with the most
// members so far (ties: founded first), its profile filled by the member.
std::vector<std::size_t> rederived_counts(const std::vector<std::string>& keys) {
  // profile[h] and size[h] describe haplotype h. With the keys AC, AC, AG and AN the complete ones
  // give AC with 2 members and AG with 1; AN fits both, joins the larger, and the result is 3 and
  // 1.
  std::vector<std::string> profile;
  std::vector<std::size_t> size;
  for (const std::string& k : keys) {
    if (k.find('N') != std::string::npos) continue;
    const auto it = std::find(profile.begin(), profile.end(), k);
    if (it == profile.end()) {
      profile.push_back(k);
      size.push_back(1);
    } else {
      ++size[static_cast<std::size_t>(it - profile.begin())];
    }
  }
  // Pairs of the number of missing sites and the index. Sorting them puts the sequences with the
  // fewest missing sites first and keeps the input order among equals.
  std::vector<std::pair<std::size_t, std::size_t>> rest;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::size_t n = static_cast<std::size_t>(std::count(keys[i].begin(), keys[i].end(), 'N'));
    if (n > 0) rest.emplace_back(n, i);
  }
  std::sort(rest.begin(), rest.end());
  for (const auto& r : rest) {
    const std::string& k = keys[r.second];
    // The number of profiles stands for "none found", as no haplotype has that index.
    std::size_t best = profile.size();
    for (std::size_t h = 0; h < profile.size(); ++h) {
      // Two sequences are compatible when every site has the same base in both or is missing in at
      // least one.
      bool ok = true;
      for (std::size_t c = 0; c < k.size(); ++c)
        ok = ok && (k[c] == 'N' || profile[h][c] == 'N' || k[c] == profile[h][c]);
      // Strictly larger, so among haplotypes of equal size the one founded first is kept.
      if (ok && (best == profile.size() || size[h] > size[best])) best = h;
    }
    // A sequence that fits no haplotype founds one, with its missing sites still open. Later
    // sequences may join it and fill them.
    if (best == profile.size()) {
      profile.push_back(k);
      size.push_back(1);
    } else {
      // Filling narrows what can join later: once ACN has taken in NCG it is ACG, and NCT no
      // longer fits. The result therefore depends on the order in which the sequences are taken.
      for (std::size_t c = 0; c < k.size(); ++c)
        if (profile[best][c] == 'N') profile[best][c] = k[c];
      ++size[best];
    }
  }
  return size;
}

// n / (n - 1) times one minus the sum of squared frequencies. Counts of 3 and 1 give 4/3 * (1 -
// 10/16) = 0.5, the same as 3 differing pairs out of 6. At least two sequences are needed, or the
// divisor n - 1 is 0.
double diversity_of(const std::vector<std::size_t>& counts) {
  double n = 0, p2 = 0;
  for (std::size_t c : counts) n += static_cast<double>(c);
  for (std::size_t c : counts) p2 += (static_cast<double>(c) / n) * (static_cast<double>(c) / n);
  return n / (n - 1) * (1 - p2);
}

TEST(MissingInHaplotypes, CountsEqualTheRederivation) {
  TempDir dir;
  // The fixed seed gives the same data at each run, so a failure in a given round can be repeated.
  std::mt19937 gen(77);
  std::uniform_real_distribution<double> u(0, 1);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    // Few haplotypes, a few states per site, up to a fifth of the cells missing
    // (N, ?, IUPAC codes, gaps), over more than one 64-site word.
    const std::size_t n = 20 + static_cast<std::size_t>(round) * 3, L = 70 + round * 7;
    // All sequences descend from four founders, so many are alike and the missing sites have real
    // choices between haplotypes.
    std::vector<std::string> founders(4, std::string(L, 'A'));
    for (std::string& s : founders)
      for (char& c : s) c = "ACGT"[gen() % 4];
    Fasta f;
    std::vector<std::string> keys;
    // Rises from 0 in the first round to 0.22 in the last. The first round thus tests complete
    // sequences only.
    const double missing = 0.02 * round;
    for (std::size_t i = 0; i < n; ++i) {
      std::string s = founders[gen() % 4], key;
      for (char& c : s) {
        // A rare change of base makes a few haplotypes that differ from their founder at one or
        // two sites, where a missing site easily fits both.
        if (u(gen) < 0.01) c = "ACGT"[gen() % 4];
        if (u(gen) < missing) c = "N?R-"[gen() % 4];
      }
      // The key holds N for every symbol that is not a base, since the rule treats N, ?, R and
      // gaps alike; the program gets the original symbols.
      for (char c : s) key += std::string("ACGT").find(c) != std::string::npos ? c : 'N';
      f.names.push_back("s" + std::to_string(i));
      f.seqs.push_back(s);
      keys.push_back(key);
    }
    write_file(dir.file("r.fasta"), fasta_text(f));
    // Without -o and --prefix the results go to the working folder under the name r, and each
    // round overwrites the last.
    const RunResult r = run_mismatch(dir, {"--seed", "1", "--simulations", "10", "r.fasta"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::string stats = read_file(dir.file("r_stats.xl"));
    const std::vector<std::size_t> counts = rederived_counts(keys);
    EXPECT_EQ(stat_value(stats, "haplotypes"), std::to_string(counts.size()));
    // The tolerance allows for the digits lost when the stats file writes the value as text.
    EXPECT_NEAR(std::stod(stat_value(stats, "haplotype_diversity")), diversity_of(counts), 1e-5);
  }
}

TEST(MissingInHaplotypes, MandenkaNewRuleBesideTheOld) {
  // Mandenka's 61 Ns and one R: 53 haplotypes, H 0.9701 with a missing site
  // matching any base; 56 and 0.9744 with it a character of its own.
  TempDir dir;
  const RunResult match = run_mismatch(dir, {"--seed", "1", "--simulations", "10", "-o", "m", kMandenka});
  const RunResult old = run_mismatch(dir, {"--seed", "1", "--simulations", "10", "-o", "d",
                                           "--haplotypes-missing", "distinct", kMandenka});
  ASSERT_EQ(match.exit_status, 0);
  ASSERT_EQ(old.exit_status, 0);
  const std::string m = read_file(dir.file("m/mandenka_hvs1_stats.xl"));
  const std::string d = read_file(dir.file("d/mandenka_hvs1_stats.xl"));
  EXPECT_EQ(stat_value(m, "haplotypes"), "53");
  // The text is cut after four decimals, not rounded, so a value that rounds to 0.9701 can read
  // 0.9700 here.
  EXPECT_EQ(stat_value(m, "haplotype_diversity").substr(0, 6), "0.9700");
  // This run did not name a rule, so the line also shows which one is the default.
  EXPECT_EQ(stat_value(m, "haplotypes_missing"), "match");
  EXPECT_EQ(stat_value(d, "haplotypes"), "56");
  EXPECT_EQ(stat_value(d, "haplotype_diversity"), "0.974363");
  EXPECT_EQ(stat_value(d, "haplotypes_missing"), "distinct");
  // Re-derived from the sequences.
  const Fasta f = read_fasta(kMandenka);
  std::vector<std::string> keys;
  for (std::string s : f.seqs) {
    for (char& c : s)
      if (std::string("ACGT").find(c) == std::string::npos) c = 'N';
    keys.push_back(s);
  }
  // The expected 53 is also reached by the plain rule above, so it does not rest on the program's
  // own count alone.
  EXPECT_EQ(rederived_counts(keys).size(), 53u);
  EXPECT_NEAR(std::stod(stat_value(m, "haplotype_diversity")), diversity_of(rederived_counts(keys)), 1e-6);
}

// ---------------------------------------------------------------------------
// Subsamples.

TEST(Subsample, DrawsAreUniformAndKeepOrder) {
  // 3 of 5: each of the 10 subsets equally often (chi-square, 9 degrees of
  // freedom; 27.9 is its 0.999 quantile).
  std::mt19937_64 rng(5);
  // The members do not start at 0, so a draw that returned positions in place of members would be
  // noticed.
  const std::vector<std::size_t> members = {10, 11, 12, 13, 14};
  std::map<std::vector<std::size_t>, int> seen;
  const int draws = 20000;
  for (int k = 0; k < draws; ++k) {
    const std::vector<std::size_t> d = mismatch::draw_subsample(members, 3, rng);
    ASSERT_EQ(d.size(), 3u);
    // The order of the members is kept, and it also makes every subset a single key in the map;
    // otherwise one subset could appear under up to 6 orders.
    ASSERT_TRUE(std::is_sorted(d.begin(), d.end()));
    ++seen[d];
  }
  // 5 members taken 3 at a time make 10 subsets, each expected 20000 / 10 = 2000 times. A subset
  // never drawn would be missing from the sum below, so the number of keys is checked first.
  ASSERT_EQ(seen.size(), 10u);
  double chi2 = 0;
  for (const auto& kv : seen) chi2 += std::pow(kv.second - draws / 10.0, 2) / (draws / 10.0);
  EXPECT_LT(chi2, 27.9);
  // Asking for 9 of 5 gives all the members, in their order, and is no error.
  EXPECT_EQ(mismatch::draw_subsample(members, 9, rng), members);
}

TEST(Subsample, MeansOverDrawsMatchTheWholeSample) {
  // The mean of the pairwise differences and the haplotype diversity are
  // averages over pairs: over subsamples drawn without replacement their
  // expectation is the whole sample's value, computed here directly.
  TempDir dir;
  const Fasta f = read_fasta(kMandenka);
  const std::size_t n = f.seqs.size();
  double sum = 0, pairs = 0, same = 0;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j) {
      int d = 0;
      for (std::size_t c = 0; c < f.seqs[i].size(); ++c) {
        const char a = f.seqs[i][c], b = f.seqs[j][c];
        // A site counts for a pair only if both sequences have a base there, which is pairwise
        // deletion.
        if (std::string("ACGT").find(a) != std::string::npos && std::string("ACGT").find(b) != std::string::npos)
          d += a != b;
      }
      sum += d;
      // Whole strings are compared, so an N is a character of its own. That agrees with the
      // "distinct" rule given to the program below.
      same += f.seqs[i] == f.seqs[j];
      ++pairs;
    }
  // One minus the share of identical pairs is the haplotype diversity with its n / (n - 1) factor
  // already in it.
  const double mean_differences = sum / pairs, diversity = 1 - same / pairs;
  // The distinct rule is needed here: when missing sites match any base, which haplotype a
  // sequence joins depends on the others drawn, and the diversity is no longer an average over
  // pairs.
  const RunResult r = run_mismatch(dir, {"--seed", "9", "--simulations", "10", "--haplotypes-missing", "distinct",
                                         "--subsample", "25", "--repeats", "400", "--json", "sub.json", kMandenka});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  // Per statistic the four numbers after its name: the mean over the draws, the two ends of the
  // 95% range, and the number of draws.
  std::map<std::string, std::vector<double>> row;
  for (const std::string& line : lines_of(read_file(dir.file("mandenka_hvs1_subsamples.tsv")))) {
    const std::vector<std::string> cells = testsupport::split(line, '\t');
    // Skips the heading and every line that does not have the five cells of a table row.
    if (cells.size() != 5 || cells[0] == "statistic") continue;
    row[cells[0]] = {std::stod(cells[1]), std::stod(cells[2]), std::stod(cells[3]), std::stod(cells[4])};
  }
  ASSERT_EQ(row.count("mean_differences"), 1u);
  EXPECT_EQ(row["sequences"][0], 25);
  EXPECT_EQ(row["sequences"][3], 400);
  // The standard error of a mean over 400 draws from the 95% range (about
  // 3.92 standard deviations wide); 4 standard errors.
  for (const auto& check : std::vector<std::pair<std::string, double>>{
           {"mean_differences", mean_differences}, {"haplotype_diversity", diversity}}) {
    const std::vector<double>& v = row[check.first];
    // Dividing by 3.92 gives the standard deviation of one draw, and by the root of 400, which is
    // 20, that of the mean. A range 2 wide gives 0.51 and then 0.026, so the mean may be about
    // 0.10 off.
    const double se = (v[2] - v[1]) / 3.92 / std::sqrt(400.0);
    EXPECT_NEAR(v[0], check.second, 4 * se) << check.first;
    // The value of the whole sample must also lie inside the range of the draws, so a range shrunk
    // to a point would fail.
    EXPECT_LT(v[1], check.second);
    EXPECT_GT(v[2], check.second);
  }
  // The JSON holds the same spread.
  const std::string json = read_file(dir.file("sub.json"));
  EXPECT_NE(json.find("\"subsamples\": {"), std::string::npos);
  EXPECT_NE(json.find("\"subsample\": \"25\""), std::string::npos);
  const std::string stats = read_file(dir.file("mandenka_hvs1_stats.xl"));
  // The stats describe a sample of 25, and the line below must say what it was drawn from and with
  // which seed, so that the draw can be repeated.
  EXPECT_EQ(stat_value(stats, "sequences"), "25");
  EXPECT_NE(stat_value(stats, "subsample").find("25 of 119 sequences drawn without replacement (seed 9"),
            std::string::npos);
  // The whole group when it is no larger than N.
  const RunResult all = run_mismatch(dir, {"--seed", "9", "--simulations", "10", "--subsample", "500",
                                           "-o", "all", kMandenka});
  ASSERT_EQ(all.exit_status, 0) << all.err;
  // 500 is more than the 119 sequences at hand, so nothing is drawn and all of them are used.
  EXPECT_EQ(stat_value(read_file(dir.file("all/mandenka_hvs1_stats.xl")), "sequences"), "119");
}

}  // namespace
