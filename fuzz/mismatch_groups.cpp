// mismatch's groups table on arbitrary text, against a fixed alignment
// whose names include blanks, underscores and case variants.  A table is
// refused with an InputError, or every group lists rows of the alignment,
// each row in at most one group and listed in order, the rest unassigned.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "mismatch/mismatch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 16)) return 0;
  static const mismatch::Alignment alignment = [] {
    mismatch::Alignment a;
    a.names = {"a", "b c", "d_e", "A", "x y z", "pop1_1"};
    a.rows.assign(a.names.size(), std::vector<std::uint8_t>(4, mismatch::kA));
    return a;
  }();
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> unassigned;
  try {
    const std::vector<mismatch::Group> groups = mismatch::parse_groups(text, "fuzz", alignment, unassigned);
    std::vector<int> seen(alignment.names.size(), 0);
    std::size_t placed = 0;
    for (const mismatch::Group& g : groups) {
      fuzzsupport::require(!g.name.empty() && !g.members.empty(), "an empty group");
      for (std::size_t k = 0; k < g.members.size(); ++k) {
        fuzzsupport::require(g.members[k] < seen.size(), "a row outside the alignment");
        fuzzsupport::require(k == 0 || g.members[k - 1] < g.members[k], "rows out of order");
        fuzzsupport::require(seen[g.members[k]]++ == 0, "a row in two groups");
        ++placed;
      }
    }
    fuzzsupport::require(placed + unassigned.size() == alignment.names.size(), "rows lost");
  } catch (const mismatch::InputError& e) {
    fuzzsupport::require(std::string(e.what()).size() > 0, "a refusal without a message");
  }
  return 0;
}
