// Reading alignments.  The formats themselves are parsed by the NEXUS Class
// Library (NCL), which reads FASTA, the four PHYLIP variants, NEXUS and
// Clustal and reports the line of a fault; this file only finds the format,
// decompresses, and turns NCL's state codes into Site codes.

#include <sys/stat.h>
#include <zlib.h>

#include <ncl/ncl.h>
#include <ncl/nxsmultiformat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>

#include "common/cpu_count.h"
#include "mismatch/fasta_direct.h"
#include "mismatch/mismatch.h"

namespace mismatch {

namespace {

struct FormatInfo {
  Format format;
  const char* name;
  const char* description;
};

const FormatInfo kFormats[] = {
    {Format::Fasta, "fasta", "FASTA"},
    {Format::Phylip, "phylip", "relaxed sequential PHYLIP"},
    {Format::PhylipInterleaved, "phylip-interleaved", "relaxed interleaved PHYLIP"},
    {Format::PhylipStrict, "phylip-strict", "strict sequential PHYLIP"},
    {Format::PhylipStrictInterleaved, "phylip-strict-interleaved", "strict interleaved PHYLIP"},
    {Format::Nexus, "nexus", "NEXUS"},
    {Format::Clustal, "clustal", "Clustal"},
};

// NCL prints progress ("storing read block") unless told otherwise.
class QuietReader : public MultiFormatReader {
 public:
  QuietReader() : MultiFormatReader(-1, NxsReader::IGNORE_WARNINGS) {}
  ~QuietReader() override { DeleteBlocksFromFactories(); }
  void statusMessage(const std::string&) const override {}
};

MultiFormatReader::DataFormatType ncl_format(Format f, bool rna) {
  switch (f) {
    case Format::Fasta:
      return rna ? MultiFormatReader::FASTA_RNA_FORMAT : MultiFormatReader::FASTA_DNA_FORMAT;
    case Format::Phylip:
      return rna ? MultiFormatReader::RELAXED_PHYLIP_RNA_FORMAT
                 : MultiFormatReader::RELAXED_PHYLIP_DNA_FORMAT;
    case Format::PhylipInterleaved:
      return rna ? MultiFormatReader::INTERLEAVED_RELAXED_PHYLIP_RNA_FORMAT
                 : MultiFormatReader::INTERLEAVED_RELAXED_PHYLIP_DNA_FORMAT;
    case Format::PhylipStrict:
      return rna ? MultiFormatReader::PHYLIP_RNA_FORMAT : MultiFormatReader::PHYLIP_DNA_FORMAT;
    case Format::PhylipStrictInterleaved:
      return rna ? MultiFormatReader::INTERLEAVED_PHYLIP_RNA_FORMAT
                 : MultiFormatReader::INTERLEAVED_PHYLIP_DNA_FORMAT;
    case Format::Clustal:
      return rna ? MultiFormatReader::ALN_RNA_FORMAT : MultiFormatReader::ALN_DNA_FORMAT;
    case Format::Nexus:
    case Format::Detect:
      break;
  }
  return MultiFormatReader::NEXUS_FORMAT;
}

// A fault found by NCL or by the checks here, with the line when known.
struct ReadFault {
  std::string message;
  long line = 0;
};

std::string one_line(std::string s) {
  std::replace(s.begin(), s.end(), '\n', ' ');
  std::replace(s.begin(), s.end(), '\r', ' ');
  while (!s.empty() && s.back() == ' ') s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  return s;
}

std::string fault_text(const std::string& file, Format f, const ReadFault& fault) {
  std::string text = file + ": cannot read as " + format_description(f);
  if (fault.line > 0) text += ", line " + std::to_string(fault.line);
  return text + ": " + fault.message;
}

// The line of text on which a sequence name first starts a line (after an
// optional '>'); 0 when none does.  Used for faults that NCL reports without
// a position (rows of unequal length).
long line_of_name(const std::string& text, const std::string& name) {
  long line = 1;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::size_t p = pos;
    while (p < end && (text[p] == ' ' || text[p] == '\t')) ++p;
    if (p < end && text[p] == '>') ++p;
    if (text.compare(p, name.size(), name) == 0) {
      const std::size_t after = p + name.size();
      if (after == end || std::isspace(static_cast<unsigned char>(text[after]))) return line;
    }
    pos = end + 1;
    ++line;
  }
  return 0;
}

std::string in_quotes(const std::string& s) { return "'" + s + "'"; }

// Turns what NCL read into an Alignment; false with a fault when the data
// are not one aligned DNA or RNA matrix.
bool extract(QuietReader& reader, Format f, const std::string& text, Alignment& out,
             ReadFault& fault) {
  std::vector<NxsCharactersBlock*> matrices;
  std::vector<NxsUnalignedBlock*> unaligned;
  NxsTaxaBlock* unaligned_taxa = nullptr;
  for (unsigned t = 0; t < reader.GetNumTaxaBlocks(); ++t) {
    NxsTaxaBlock* taxa = reader.GetTaxaBlock(t);
    for (unsigned c = 0; c < reader.GetNumCharactersBlocks(taxa); ++c)
      matrices.push_back(reader.GetCharactersBlock(taxa, c));
    for (unsigned u = 0; u < reader.GetNumUnalignedBlocks(taxa); ++u)
    {
      unaligned.push_back(reader.GetUnalignedBlock(taxa, u));
      if (unaligned_taxa == nullptr) unaligned_taxa = taxa;
    }
  }
  if (matrices.empty() && !unaligned.empty()) {
    // NCL keeps sequences of unequal length apart instead of failing.
    NxsUnalignedBlock* block = unaligned.front();
    const unsigned n = block->GetNTaxTotal();
    for (unsigned i = 1; i < n; ++i) {
      const unsigned a = block->NumCharsForTaxon(0), b = block->NumCharsForTaxon(i);
      if (a != b) {
        const std::string name = unaligned_taxa->GetTaxonLabel(i);
        fault.line = line_of_name(text, name);
        fault.message = "sequences of unequal length: " + in_quotes(unaligned_taxa->GetTaxonLabel(0)) +
                        " has " + std::to_string(a) + " sites, " + in_quotes(name) + " has " +
                        std::to_string(b) + "; expected aligned sequences of one length";
        return false;
      }
    }
    fault.message = "expected aligned sequences of one length";
    return false;
  }
  if (matrices.empty()) {
    fault.message = f == Format::Nexus
                        ? "no DATA or CHARACTERS block found; expected one with the sequences"
                        : "no sequences found";
    return false;
  }
  if (matrices.size() > 1) {
    fault.message = "the file holds " + std::to_string(matrices.size()) +
                    " character matrices; expected one";
    return false;
  }
  NxsCharactersBlock* m = matrices.front();
  const auto type = m->GetDataType();
  if (type != NxsCharactersBlock::dna && type != NxsCharactersBlock::rna &&
      type != NxsCharactersBlock::nucleotide) {
    fault.message = "the matrix does not hold nucleotides; expected DATATYPE=DNA, RNA or NUCLEOTIDE";
    return false;
  }
  const unsigned ntax = m->GetNTax();
  const unsigned nchar = m->GetNChar();
  if (ntax == 0 || nchar == 0) {
    fault.message = "the matrix is empty; expected sequences with sites";
    return false;
  }

  // State codes 0 ... states-1 are single bases (their symbols tell which);
  // larger codes are sets of bases (IUPAC ambiguity, N, polymorphic cells).
  const NxsDiscreteDatatypeMapper* mapper = m->GetDatatypeMapperForChar(0);
  const unsigned states = mapper->GetNumStates();
  std::vector<std::uint8_t> base_of(states, kMissing);
  for (unsigned s = 0; s < states; ++s) {
    const std::string sym = mapper->StateCodeToNexusString(static_cast<NxsDiscreteStateCell>(s));
    if (sym.size() != 1) continue;
    switch (std::toupper(static_cast<unsigned char>(sym[0]))) {
      case 'A': base_of[s] = kA; break;
      case 'C': base_of[s] = kC; break;
      case 'G': base_of[s] = kG; break;
      case 'T':
      case 'U': base_of[s] = kT; break;
      default: break;
    }
  }

  out.names.clear();
  out.rows.clear();
  out.names.reserve(ntax);
  out.rows.reserve(ntax);
  for (unsigned i = 0; i < ntax; ++i) {
    std::string name = m->GetTaxonLabel(i);
    if (f == Format::Fasta) {
      // The header's first word names the sequence; the rest describes it.
      const std::size_t blank = name.find_first_of(" \t");
      if (blank != std::string::npos && blank > 0) name.erase(blank);
    }
    const NxsDiscreteStateRow& cells = m->GetDiscreteMatrixRow(i);
    std::vector<std::uint8_t> row(nchar);
    for (unsigned j = 0; j < nchar; ++j) {
      const NxsDiscreteStateCell c = j < cells.size() ? cells[j] : NXS_INVALID_STATE_CODE;
      if (c >= 0) {
        row[j] = static_cast<unsigned>(c) < states ? base_of[static_cast<unsigned>(c)]
                                                   : static_cast<std::uint8_t>(kMissing);
      } else if (c == NXS_GAP_STATE_CODE) {
        row[j] = kGap;
      } else if (c == NXS_MISSING_CODE) {
        row[j] = kMissing;
      } else {
        // NCL pads a PHYLIP row that ends early.
        fault.line = line_of_name(text, m->GetTaxonLabel(i));
        fault.message = "sequence " + in_quotes(name) + " has " + std::to_string(j) +
                        " sites; expected " + std::to_string(nchar) + " as the other sequences";
        return false;
      }
    }
    out.names.push_back(std::move(name));
    out.rows.push_back(std::move(row));
  }
  out.format = f;
  return true;
}

bool read_as(const std::string& text, Format f, bool rna, Alignment& out, ReadFault& fault) {
  try {
    QuietReader reader;
    std::istringstream in(text);
    reader.ReadStream(in, ncl_format(f, rna));
    return extract(reader, f, text, out, fault);
  } catch (const NxsException& e) {
    fault.message = one_line(e.msg);
    fault.line = e.line;
  } catch (const std::exception& e) {
    fault.message = one_line(e.what());
    fault.line = 0;
  }
  return false;
}

bool starts_with_nocase(const std::string& text, std::size_t pos, const char* word);

// The checks below run before NCL sees the text.  NCL trusts its input:
// a byte above 127 in a FORMAT symbol corrupts its character table, one in
// a matrix is read as a base, MISSING= with such a byte ends the program
// from inside the library, a PHYLIP or NEXUS header is allocated as
// claimed, a Clustal block with a row more than the first reads past the
// end of a list, and FASTA rows of unequal length are compared with
// uninitialised cells.

// Refuses any byte that no alignment format uses: above 127 (names too
// must be ASCII), and control characters other than tab and line ends
// (NCL splits words at a vertical tab or form feed where the checks below
// would not).
void check_bytes(const std::string& text, const std::string& file_name) {
  long line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++line;
      line_start = i + 1;
      continue;
    }
    // A carriage return alone ends a line for NCL but not for the checks
    // here (old Mac line ends).
    if (c == '\r' && i + 1 < text.size() && text[i + 1] != '\n')
      throw InputError(file_name + ", line " + std::to_string(line) + ", column " +
                       std::to_string(i - line_start + 1) +
                       ": a carriage return not followed by a line feed; expected line ends of LF or "
                       "CR LF");
    if ((c >= 0x20 && c < 0x7f) || c == '\t' || c == '\r') continue;
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned>(c));
    throw InputError(file_name + ", line " + std::to_string(line) + ", column " +
                     std::to_string(i - line_start + 1) + ": the byte " + hex +
                     " cannot be part of an alignment; expected ASCII text (sequence names "
                     "included)");
  }
}

// Reads the digits at pos as a number, capped at cap (enough to compare
// with the file's size without overflow).
std::uint64_t capped_number(const std::string& text, std::size_t pos, std::uint64_t cap) {
  std::uint64_t v = 0;
  while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
    v = std::min<std::uint64_t>(cap, v * 10 + static_cast<unsigned>(text[pos] - '0'));
    ++pos;
  }
  return v;
}

long line_at(const std::string& text, std::size_t pos) {
  return 1 + static_cast<long>(std::count(text.begin(), text.begin() + static_cast<long>(pos), '\n'));
}

// A matrix of ntax sequences of nchar sites needs at least ntax * nchar
// characters: a claim beyond the file's size is refused before NCL
// allocates it.
void check_claim(const std::string& text, std::uint64_t ntax, std::uint64_t nchar, long line,
                 const std::string& where, const std::string& file_name) {
  const std::uint64_t size = text.size();
  if (ntax <= size && nchar <= size && (nchar == 0 || ntax <= size / nchar)) return;
  throw InputError(file_name + ", line " + std::to_string(line) + ": " + where + " claims " +
                   std::to_string(ntax) + " sequences of " + std::to_string(nchar) +
                   " sites, more characters than the file's " + std::to_string(size) +
                   " bytes hold");
}

// The first two words must be whole numbers: NCL reads the leading digits
// of a word such as "5555+55" as a count and allocates for it.
void check_phylip_dimensions(const std::string& text, const std::string& file_name) {
  const char* const blanks = " \t\r\n";
  std::size_t pos = text.find_first_not_of(blanks);
  if (pos == std::string::npos) return;
  const long line = line_at(text, pos);
  std::string words[2];
  for (std::string& word : words) {
    if (pos == std::string::npos) break;
    const std::size_t end = std::min(text.find_first_of(blanks, pos), text.size());
    word = text.substr(pos, end - pos);
    pos = text.find_first_not_of(blanks, end);
  }
  for (const std::string& word : words)
    if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos)
      throw InputError(file_name + ", line " + std::to_string(line) +
                       ": expected a PHYLIP first line of two whole numbers, the sequences and the "
                       "sites; found " +
                       in_quotes((words[0] + (words[1].empty() ? "" : " " + words[1])).substr(0, 60)));
  const std::uint64_t cap = std::uint64_t{1} << 62;
  check_claim(text, capped_number(words[0], 0, cap), capped_number(words[1], 0, cap), line,
              "the PHYLIP first line", file_name);
}

// NEXUS gives NTAX (TAXA, DATA) and NCHAR (DATA, CHARACTERS) as
// "NTAX = n"; the largest of each is checked.
void check_nexus_dimensions(const std::string& text, const std::string& file_name) {
  const std::uint64_t cap = std::uint64_t{1} << 62;
  std::uint64_t most[2] = {1, 1};
  long line_of_most[2] = {0, 0};
  const char* const keys[2] = {"NTAX", "NCHAR"};
  for (std::size_t i = 0; i < text.size(); ++i) {
    for (int k = 0; k < 2; ++k) {
      if (!starts_with_nocase(text, i, keys[k])) continue;
      if (i > 0 && (std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '_'))
        continue;
      std::size_t p = text.find_first_not_of(" \t\r\n", i + std::strlen(keys[k]));
      if (p == std::string::npos || text[p] != '=') continue;
      p = text.find_first_not_of(" \t\r\n", p + 1);
      if (p == std::string::npos || !std::isdigit(static_cast<unsigned char>(text[p]))) continue;
      const std::uint64_t v = capped_number(text, p, cap);
      if (v > most[k]) {
        most[k] = v;
        line_of_most[k] = line_at(text, p);
      }
    }
  }
  check_claim(text, most[0], most[1], std::max(line_of_most[0], line_of_most[1]),
              "the DIMENSIONS command", file_name);
}

// In a NEXUS MATRIX, every '{' or '(' (a set of states) closes on its own
// line before another set opens: NCL asserts and ends the program on a set
// that does not close.
void check_nexus_state_sets(const std::string& text, const std::string& file_name) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = std::string::npos;
    for (std::size_t i = pos; i + 6 <= text.size(); ++i)
      if (starts_with_nocase(text, i, "MATRIX") &&
          (i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1])))) {
        start = i + 6;
        break;
      }
    if (start == std::string::npos) return;
    std::size_t i = start;
    for (; i < text.size() && text[i] != ';'; ++i) {
      if (text[i] == '[') {  // a comment
        const std::size_t close = text.find(']', i);
        if (close == std::string::npos) break;
        i = close;
        continue;
      }
      if (text[i] != '{' && text[i] != '(') continue;
      const char closer = text[i] == '{' ? '}' : ')';
      std::size_t j = i + 1;
      while (j < text.size() && text[j] != closer && text[j] != '\n' && text[j] != '{' &&
             text[j] != '(' && text[j] != ';')
        ++j;
      if (j == text.size() || text[j] != closer) {
        const std::size_t line_start = text.rfind('\n', i);
        throw InputError(file_name + ", line " + std::to_string(line_at(text, i)) + ", column " +
                         std::to_string(i - (line_start == std::string::npos ? 0 : line_start + 1) + 1) +
                         ": the set of states opened by '" + text[i] + "' is not closed by '" + closer +
                         "' on its line");
      }
      i = j;
    }
    pos = i + 1;
  }
}

std::string trimmed(const std::string& s) {
  const std::size_t b = s.find_first_not_of(" \t\r\v\f");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\v\f") - b + 1);
}

// FASTA: every sequence of one length, and names (whole header lines, as
// NCL keeps them) that differ in more than case: NCL takes "Seq1" and
// "seq1" for one taxon.
bool check_fasta(const std::string& text, ReadFault& fault) {
  struct Record {
    std::string label;
    long line;
    std::uint64_t sites;
  };
  std::vector<Record> records;
  std::map<std::string, std::size_t> by_folded_name;
  std::string line;
  long line_no = 0;
  // Line by line over the text itself (no copy of a file of many megabytes).
  std::size_t at = 0;
  auto next_line = [&]() -> bool {
    if (at >= text.size()) return false;
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    line.assign(text, at, end - at);
    at = end + 1;
    return true;
  };
  auto finish = [&]() -> bool {
    if (records.empty()) return true;
    const Record& last = records.back();
    // NCL leaks the blocks it made for a header without a sequence.
    if (last.sites == 0) {
      fault.line = last.line;
      fault.message = "sequence " + in_quotes(last.label) + " has no sites; expected aligned sequences";
      return false;
    }
    if (records.size() < 2) return true;
    const Record& first = records.front();
    if (last.sites == first.sites) return true;
    fault.line = last.line;
    fault.message = "sequences of unequal length: " + in_quotes(first.label) + " has " +
                    std::to_string(first.sites) + " sites, " + in_quotes(last.label) + " has " +
                    std::to_string(last.sites) + "; expected aligned sequences of one length";
    return false;
  };
  while (next_line()) {
    ++line_no;
    const std::string t = trimmed(line);
    if (!t.empty() && t[0] == '>') {
      if (!finish()) return false;
      const std::string label = trimmed(t.substr(1));
      if (label.empty()) {
        fault.line = line_no;
        fault.message = "a header without a name; expected '>' and the sequence's name";
        return false;
      }
      // NCL refuses such a name only after it has built blocks it then
      // leaks.
      if (label.size() == 1 && std::strchr("()[]{}/\\,;:=*'\"`+-<>", label[0]) != nullptr) {
        fault.line = line_no;
        fault.message = "the name " + in_quotes(label) +
                        " is one punctuation character, which cannot name a sequence";
        return false;
      }
      std::string folded = label;
      for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const auto seen = by_folded_name.find(folded);
      if (seen != by_folded_name.end()) {
        const Record& other = records[seen->second];
        fault.line = line_no;
        fault.message =
            other.label == label
                ? "the name " + in_quotes(label) + " is given to two sequences (lines " +
                      std::to_string(other.line) + " and " + std::to_string(line_no) +
                      "); expected one name per sequence"
                : "the names " + in_quotes(other.label) + " (line " + std::to_string(other.line) +
                      ") and " + in_quotes(label) +
                      " differ only in case, and names are read without regard to case; rename one";
        return false;
      }
      by_folded_name[folded] = records.size();
      records.push_back(Record{label, line_no, 0});
      continue;
    }
    if (records.empty()) continue;  // NCL reports text before the first '>'
    // White space of the C locale, without a library call per site.
    for (char c : t)
      if (!(c == ' ' || (c >= '\t' && c <= '\r'))) ++records.back().sites;
  }
  return finish();
}

// Clustal: every block lists the rows of the first, in its order, as NCL
// reads them: a line that starts with a blank (the conservation line, or a
// blank line) ends a block, and names are compared without regard to case.
// NCL checks a later block's rows against the first block's names only up
// to one row past their end, which it then reads from beyond its list.
bool check_clustal(const std::string& text, ReadFault& fault) {
  std::istringstream in(text);
  std::string line;
  long line_no = 0;
  bool header_seen = false;
  struct Row {
    std::string name, folded;
  };
  std::vector<Row> first, block;
  long block_line = 0;
  bool first_done = false;
  auto fold = [](std::string name) {
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
  };
  auto close_block = [&]() -> bool {
    if (block.empty()) return true;
    if (!first_done) {
      first = block;
      first_done = true;
      block.clear();
      return true;
    }
    std::size_t k = 0;
    while (k < block.size() && k < first.size() && block[k].folded == first[k].folded) ++k;
    if (k == block.size() && k == first.size()) {
      block.clear();
      return true;
    }
    fault.line = block_line + static_cast<long>(k);
    fault.message = k < block.size() && k < first.size()
                        ? "row " + std::to_string(k + 1) + " of this block is " +
                              in_quotes(block[k].name) + ", not " + in_quotes(first[k].name) +
                              "; expected the " + std::to_string(first.size()) +
                              " rows of the first block in its order"
                        : "this block has " + std::to_string(block.size()) + " rows; expected the " +
                              std::to_string(first.size()) +
                              " rows of the first block";
    return false;
  };
  while (std::getline(in, line)) {
    ++line_no;
    if (!header_seen) {
      if (trimmed(line).empty()) continue;
      if (!starts_with_nocase(trimmed(line), 0, "CLUSTAL")) return true;  // NCL says what is missing
      header_seen = true;
      continue;
    }
    // A line that is blank or starts with a blank (the conservation line
    // under a block) ends the block.
    if (line.empty() || !std::isgraph(static_cast<unsigned char>(line[0]))) {
      if (!close_block()) return false;
      continue;
    }
    const std::string t = trimmed(line);
    if (block.empty()) block_line = line_no;
    // A row is a name, its bases and an optional count of the bases so
    // far: NCL computes a negative length from a row without bases, and a
    // digit among the bases ends the row there.
    std::istringstream words(t);
    std::string name, bases, count, extra;
    words >> name >> bases >> count >> extra;
    const auto all_digits = [](const std::string& w) {
      return std::all_of(w.begin(), w.end(),
                         [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
    };
    const bool bases_ok =
        !bases.empty() && std::none_of(bases.begin(), bases.end(), [](char c) {
          return std::isdigit(static_cast<unsigned char>(c)) != 0;
        });
    if (!bases_ok || !all_digits(count) || !extra.empty()) {
      fault.line = line_no;
      fault.message = "expected a row of a name, its bases and an optional count; found " +
                      in_quotes(t.size() > 60 ? t.substr(0, 60) + "..." : t);
      return false;
    }
    const std::string folded = fold(name);
    for (const Row& row : block)
      if (row.folded == folded) {
        fault.line = line_no;
        fault.message = row.name == name
                            ? "the row " + in_quotes(name) + " comes twice in one block"
                            : "the rows " + in_quotes(row.name) + " and " + in_quotes(name) +
                                  " of one block differ only in case, and names are read "
                                  "without regard to case; rename one";
        return false;
      }
    block.push_back(Row{name, folded});
  }
  return close_block();
}

// Reads text in format f (not Detect).  Sequences written with U instead of
// T are read again as RNA: NCL's DNA alphabet has no U.
bool read_one(const std::string& text, Format f, Alignment& out, ReadFault& fault,
              const std::string& file_name) {
  switch (f) {
    case Format::Fasta:
      if (!check_fasta(text, fault)) return false;
      // Plain FASTA in one pass; what it does not take, NCL reads (and
      // reports) as before.
      if (read_fasta_direct(text, out)) return true;
      break;
    case Format::Clustal:
      if (!check_clustal(text, fault)) return false;
      break;
    case Format::Nexus:
      check_nexus_dimensions(text, file_name);
      check_nexus_state_sets(text, file_name);
      break;
    default:
      check_phylip_dimensions(text, file_name);
      break;
  }
  if (read_as(text, f, false, out, fault)) return true;
  if (f == Format::Nexus) return false;  // NEXUS names its own data type
  const bool has_u = fault.message.find("\"U\"") != std::string::npos ||
                     fault.message.find("\"u\"") != std::string::npos;
  if (!has_u) return false;
  ReadFault rna_fault;
  if (read_as(text, f, true, out, rna_fault)) return true;
  rna_fault.message += " (read as RNA because of a U; a file holds either T or U)";
  fault = rna_fault;
  return false;
}

bool starts_with_nocase(const std::string& text, std::size_t pos, const char* word) {
  for (std::size_t k = 0; word[k] != '\0'; ++k) {
    if (pos + k >= text.size()) return false;
    if (std::toupper(static_cast<unsigned char>(text[pos + k])) != word[k]) return false;
  }
  return true;
}

// True when the line starting at pos is "integer integer" (PHYLIP's first line).
bool phylip_header(const std::string& text, std::size_t pos) {
  std::size_t end = text.find('\n', pos);
  if (end == std::string::npos) end = text.size();
  std::istringstream line(text.substr(pos, end - pos));
  std::string a, b, rest;
  if (!(line >> a >> b) || (line >> rest)) return false;
  auto digits = [](const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(),
                                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
  };
  return digits(a) && digits(b);
}

}  // namespace

std::string format_name(Format f) {
  for (const auto& info : kFormats)
    if (info.format == f) return info.name;
  return "detect";
}

bool parse_format(const std::string& name, Format& out) {
  for (const auto& info : kFormats)
    if (name == info.name) {
      out = info.format;
      return true;
    }
  return false;
}

std::string format_description(Format f) {
  for (const auto& info : kFormats)
    if (info.format == f) return info.description;
  return "an alignment";
}

Alignment parse_alignment(std::string text, Format format, const std::string& file_name) {
  // A byte-order mark is no part of the text (NCL would read it as text).
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  // A last line without its line end (as many scripts write) is read as
  // if it had one: NCL's FASTA reader refuses it.
  if (!text.empty() && text.back() != '\n') text += '\n';
  check_bytes(text, file_name);
  // NCL leaks what it made for an empty file (Clustal) before it refuses it.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos)
    throw InputError(file_name + ": the file is empty; expected an alignment");
  Alignment out;
  ReadFault fault;
  if (format != Format::Detect) {
    if (!read_one(text, format, out, fault, file_name)) throw InputError(fault_text(file_name, format, fault));
    return out;
  }

  // Detect from the first character that is not white space.
  std::size_t pos = 0;
  long line = 1;
  while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) {
    if (text[pos] == '\n') ++line;
    ++pos;
  }
  if (pos == text.size()) throw InputError(file_name + ": the file is empty; expected an alignment");
  if (text[pos] == '>') format = Format::Fasta;
  else if (starts_with_nocase(text, pos, "#NEXUS")) format = Format::Nexus;
  else if (starts_with_nocase(text, pos, "CLUSTAL")) format = Format::Clustal;
  if (format != Format::Detect) {
    if (!read_one(text, format, out, fault, file_name)) throw InputError(fault_text(file_name, format, fault));
    return out;
  }
  if (!phylip_header(text, text.rfind('\n', pos) == std::string::npos ? 0 : text.rfind('\n', pos) + 1))
    throw InputError(file_name + ", line " + std::to_string(line) +
                     ": cannot tell the format; expected '>' (FASTA), '#NEXUS', 'CLUSTAL' or a "
                     "PHYLIP first line with the numbers of sequences and sites (or give --format)");

  // PHYLIP does not say which of its variants a file uses: take the first
  // that reads.  When none does, report the one that read furthest.
  const Format variants[] = {Format::Phylip, Format::PhylipInterleaved, Format::PhylipStrict,
                             Format::PhylipStrictInterleaved};
  ReadFault best;
  Format best_format = Format::Phylip;
  bool first = true;
  for (Format v : variants) {
    if (read_one(text, v, out, fault, file_name)) return out;
    if (first || fault.line > best.line) {
      best = fault;
      best_format = v;
      first = false;
    }
  }
  throw InputError(fault_text(file_name, best_format, best) +
                   " (no PHYLIP variant reads the file; this one read furthest; --format chooses one)");
}

namespace {

std::string size_limit_text(std::uint64_t max_bytes) {
  const std::uint64_t mb = max_bytes >> 20;
  std::string text = std::to_string(max_bytes) + " bytes";
  if (mb > 0 && (mb << 20) == max_bytes) text = std::to_string(mb) + " MB (" + text + ")";
  return text;
}

[[noreturn]] void too_large(const std::string& path, std::uint64_t max_bytes, bool compressed) {
  throw InputError(path + ": holds more than " + size_limit_text(max_bytes) +
                   (compressed ? " once decompressed" : "") +
                   ", the input size limit; --max-input-size raises it");
}

}  // namespace

std::string read_bounded_file(const std::string& path, std::uint64_t max_bytes, const std::string& what) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int e = errno;
    throw InputError(path + ": cannot open: " + std::strerror(e));
  }
  if (S_ISDIR(st.st_mode)) throw InputError(path + ": is a directory; expected " + what);
  // A device or FIFO has no end to trust (/dev/zero, /dev/urandom).
  if (!S_ISREG(st.st_mode))
    throw InputError(path + ": is not a regular file (a device, FIFO or socket); expected " + what);
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) too_large(path, max_bytes, false);
  // gzread reads plain files unchanged, so one path serves both.
  gzFile in = gzopen(path.c_str(), "rb");
  if (in == nullptr) {
    const int e = errno;
    throw InputError(path + ": cannot open: " + (e != 0 ? std::strerror(e) : "out of memory"));
  }
  std::string text;
  // Room for the whole text at once, so that growing it never holds two
  // copies: the file's size, or for gzip data the size its last four bytes
  // give (the size modulo 2^32; only a hint), within the limit.
  {
    std::uint64_t hint = static_cast<std::uint64_t>(st.st_size);
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
      unsigned char head[2] = {0, 0}, tail[4] = {0, 0, 0, 0};
      if (std::fread(head, 1, 2, f) == 2 && head[0] == 0x1f && head[1] == 0x8b &&
          std::fseek(f, -4, SEEK_END) == 0 && std::fread(tail, 1, 4, f) == 4)
        hint = tail[0] | (std::uint64_t{tail[1]} << 8) | (std::uint64_t{tail[2]} << 16) |
               (std::uint64_t{tail[3]} << 24);
      std::fclose(f);
    }
    text.reserve(static_cast<std::size_t>(std::min(hint, max_bytes)) + 1);
  }
  std::vector<char> buf(1 << 16);
  for (;;) {
    const int got = gzread(in, buf.data(), static_cast<unsigned>(buf.size()));
    if (got < 0) {
      int code = 0;
      const std::string why = gzerror(in, &code);
      gzclose(in);
      throw InputError(path + ": cannot read: " + why);
    }
    if (got == 0) break;
    if (text.size() + static_cast<std::size_t>(got) > max_bytes) {
      gzclose(in);
      too_large(path, max_bytes, true);
    }
    text.append(buf.data(), static_cast<std::size_t>(got));
  }
  int code = 0;
  const std::string why = gzerror(in, &code);
  gzclose(in);
  if (code != Z_OK && code != Z_BUF_ERROR) throw InputError(path + ": cannot read: " + why);
  if (code == Z_BUF_ERROR) throw InputError(path + ": cannot read: the compressed data end early");
  return text;
}

Alignment read_alignment(const std::string& path, Format format, std::uint64_t max_bytes,
                         unsigned threads) {
  // Plain FASTA a piece at a time, without the whole text in memory; what
  // that reader does not take is read whole, with every message.
  if (format == Format::Detect || format == Format::Fasta) {
    Alignment direct;
    if (read_fasta_file_direct(path, max_bytes, direct,
                               threads != 0 ? threads : common::usable_cores()))
      return direct;
  }
  // The text moves in and is gone once the alignment is read.
  return parse_alignment(read_bounded_file(path, max_bytes, "an alignment file"), format, path);
}

}  // namespace mismatch
