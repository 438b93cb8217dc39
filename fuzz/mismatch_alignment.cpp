// mismatch's alignment reader on arbitrary bytes, one target per format
// (ALIGNMENT_FORMAT: 0 told from the content, 1 FASTA, 2 PHYLIP with the
// variant chosen by the first byte, 3 NEXUS, 4 Clustal, 5 a gzip file read
// from disk).  The reader must refuse with an InputError or give an
// alignment whose rows all have one length and hold Site codes only; the
// alignment library must never crash, end the program or touch memory it
// does not own (the sanitizers watch it).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "mismatch/mismatch.h"

using mismatch::Alignment;
using mismatch::Format;

namespace {

void check_alignment(const Alignment& a) {
  fuzzsupport::require(!a.rows.empty() && a.rows.size() == a.names.size(), "names and rows");
  const std::size_t columns = a.columns();
  fuzzsupport::require(columns > 0, "a matrix without sites");
  for (const auto& row : a.rows) {
    fuzzsupport::require(row.size() == columns, "rows of unequal length");
    for (std::uint8_t c : row) fuzzsupport::require(c <= mismatch::kMissing, "a code that is no Site");
  }
  // The analysis of what was read (a few rows: the pairs grow fast).
  std::vector<std::size_t> members;
  for (std::size_t i = 0; i < a.rows.size() && i < 8; ++i) members.push_back(i);
  mismatch::AnalysisOptions options;
  options.threads = 1;
  options.gaps = mismatch::GapMode::State;
  const mismatch::SampleStatistics st = mismatch::analyse(a, members, options);
  std::uint64_t pairs = 0;
  for (std::uint64_t n : st.distribution) pairs += n;
  fuzzsupport::require(pairs == st.pairs, "distribution and pair count");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::enter_work_dir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 16)) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  try {
#if ALIGNMENT_FORMAT == 5
    fuzzsupport::write_file("in.gz", text);
    check_alignment(mismatch::read_alignment("in.gz", Format::Detect, 1u << 20));
#else
    Format format = Format::Detect;
#if ALIGNMENT_FORMAT == 1
    format = Format::Fasta;
#elif ALIGNMENT_FORMAT == 2
    if (text.empty()) return 0;
    const Format variants[] = {Format::Phylip, Format::PhylipInterleaved, Format::PhylipStrict,
                               Format::PhylipStrictInterleaved};
    format = variants[static_cast<unsigned char>(text[0]) % 4];
    text.erase(0, 1);
#elif ALIGNMENT_FORMAT == 3
    format = Format::Nexus;
#elif ALIGNMENT_FORMAT == 4
    format = Format::Clustal;
#endif
    check_alignment(mismatch::parse_alignment(text, format, "fuzz"));
#endif
  } catch (const mismatch::InputError& e) {
    fuzzsupport::require(std::string(e.what()).size() > 0, "a refusal without a message");
  }
  return 0;
}
