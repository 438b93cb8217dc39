// Reading alignments.  The formats themselves are parsed by the NEXUS Class
// Library (NCL), which reads FASTA, the four PHYLIP variants, NEXUS and
// Clustal and reports the line of a fault; this file only finds the format,
// decompresses, and turns NCL's state codes into Site codes.

#include <zlib.h>

#include <ncl/ncl.h>
#include <ncl/nxsmultiformat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>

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

// Reads text in format f (not Detect).  Sequences written with U instead of
// T are read again as RNA: NCL's DNA alphabet has no U.
bool read_one(const std::string& text, Format f, Alignment& out, ReadFault& fault) {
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

Alignment parse_alignment(const std::string& text, Format format, const std::string& file_name) {
  Alignment out;
  ReadFault fault;
  if (format != Format::Detect) {
    if (!read_one(text, format, out, fault)) throw InputError(fault_text(file_name, format, fault));
    return out;
  }

  // Detect from the first character that is not white space (a UTF-8 byte
  // order mark is skipped too).
  std::size_t pos = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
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
    if (!read_one(text, format, out, fault)) throw InputError(fault_text(file_name, format, fault));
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
    if (read_one(text, v, out, fault)) return out;
    if (first || fault.line > best.line) {
      best = fault;
      best_format = v;
      first = false;
    }
  }
  throw InputError(fault_text(file_name, best_format, best) +
                   " (no PHYLIP variant reads the file; this one read furthest; --format chooses one)");
}

Alignment read_alignment(const std::string& path, Format format) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec))
    throw InputError(path + ": is a directory; expected an alignment file");
  // gzread reads plain files unchanged, so one path serves both.
  gzFile in = gzopen(path.c_str(), "rb");
  if (in == nullptr) {
    const int e = errno;
    throw InputError(path + ": cannot open: " + (e != 0 ? std::strerror(e) : "out of memory"));
  }
  std::string text;
  char buf[1 << 16];
  for (;;) {
    const int got = gzread(in, buf, sizeof buf);
    if (got < 0) {
      int code = 0;
      const std::string why = gzerror(in, &code);
      gzclose(in);
      throw InputError(path + ": cannot read: " + why);
    }
    if (got == 0) break;
    text.append(buf, static_cast<std::size_t>(got));
  }
  int code = 0;
  const std::string why = gzerror(in, &code);
  gzclose(in);
  if (code != Z_OK && code != Z_BUF_ERROR) throw InputError(path + ": cannot read: " + why);
  if (code == Z_BUF_ERROR) throw InputError(path + ": cannot read: the compressed data end early");
  return parse_alignment(text, format, path);
}

}  // namespace mismatch
