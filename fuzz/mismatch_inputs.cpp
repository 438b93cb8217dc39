// mismatch's haplotype counts table and site ranges on arbitrary text.  The
// first line of the input is the --sites text, the rest the counts table,
// against a fixed set of three haplotypes.  Each is refused with an
// InputError, or: every range is 1-based with first <= last; every group of
// the expansion lists rows of the expanded alignment in order, each row a
// copy of a haplotype, and the rows are those of the groups.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "mismatch/inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 16)) return 0;
  static const mismatch::Alignment haplotypes = [] {
    mismatch::Alignment a;
    a.names = {"h1", "h 2", "H1"};
    a.rows = {{0, 1, 2, 3}, {0, 1, 2, 5}, {3, 3, 3, 3}};
    return a;
  }();
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::size_t nl = text.find('\n');
  const std::string ranges = text.substr(0, nl);
  const std::string table = nl == std::string::npos ? "" : text.substr(nl + 1);
  try {
    for (const mismatch::SiteRange& r : mismatch::parse_ranges(ranges, "--sites"))
      fuzzsupport::require(r.first >= 1 && r.first <= r.last, "a range out of order");
  } catch (const mismatch::InputError& e) {
    fuzzsupport::require(std::string(e.what()).size() > 0, "a refusal without a message");
  }
  try {
    // At most 4096 cells: a table counting more is refused before it is expanded.
    const mismatch::HaplotypeInput in = mismatch::expand_haplotypes(haplotypes, table, "fuzz", 4096);
    std::size_t rows = 0;
    for (const mismatch::Group& g : in.groups) {
      fuzzsupport::require(!g.members.empty(), "an empty group");
      for (std::size_t k = 0; k < g.members.size(); ++k) {
        fuzzsupport::require(g.members[k] == rows + k, "rows out of order");
        const std::vector<std::uint8_t>& row = in.alignment.rows[g.members[k]];
        bool copy = false;
        for (const auto& h : haplotypes.rows) copy = copy || h == row;
        fuzzsupport::require(copy, "a row that is no haplotype");
      }
      rows += g.members.size();
    }
    fuzzsupport::require(rows == in.alignment.rows.size() && rows <= 1024, "rows lost or too many");
  } catch (const mismatch::InputError& e) {
    fuzzsupport::require(std::string(e.what()).size() > 0, "a refusal without a message");
  }
  return 0;
}
