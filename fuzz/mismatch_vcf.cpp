// mismatch's variant-call reader (htslib) on arbitrary bytes, against a
// fixed 40-base reference of contig chrM.  The first byte chooses the
// options (bit 0 --haploid-calls, bit 1 a region chrM:5-30); the rest is
// the file, written to disk (htslib reads files: plain VCF, bgzip or BCF,
// told from the content).  The reader must refuse with an InputError or
// give one row per sequence, every row as long as the sites read and holding
// Site codes only, sites outside the reference never read; htslib must
// never crash or touch memory it does not own (the sanitizers watch it).
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "mismatch/inputs.h"
#include "mismatch/mismatch.h"

namespace {
const char kReference[] = "ACGTACGTTTGCAACGTAGCTAGCTAGGATCCATGCAAGT";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::enter_work_dir();
  fuzzsupport::write_file("ref.fa", std::string(">chrM test\n") + kReference + "\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > (1u << 16)) return 0;
  const unsigned char flags = data[0];
  fuzzsupport::write_file("in.vcf", std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  mismatch::VcfOptions options;
  options.reference = "ref.fa";
  options.haploid_calls = (flags & 1) != 0;
  if (flags & 2) options.region = "chrM:5-30";
  try {
    mismatch::VcfSummary summary;
    const mismatch::Alignment a = mismatch::read_vcf("in.vcf", options, summary, 1u << 20);
    fuzzsupport::require(a.rows.size() == a.names.size(), "names and rows");
    fuzzsupport::require(summary.first_site >= 1 && summary.first_site <= summary.last_site &&
                             summary.last_site <= sizeof kReference - 1,
                         "sites outside the reference");
    const std::size_t columns = summary.last_site - summary.first_site + 1;
    for (const auto& row : a.rows) {
      fuzzsupport::require(row.size() == columns, "a row not as long as the sites read");
      for (std::uint8_t c : row) fuzzsupport::require(c <= mismatch::kMissing, "a code that is no Site");
    }
    fuzzsupport::require(a.rows.size() == summary.samples * (summary.diploid ? 2 : 1),
                         "sequences and samples");
  } catch (const mismatch::InputError& e) {
    fuzzsupport::require(std::string(e.what()).size() > 0, "a refusal without a message");
  }
  return 0;
}
