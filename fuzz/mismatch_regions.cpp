// mismatch --regions: the regions table on arbitrary text, for a fixed list
// of groups.  A table is refused with an InputError, or every group gets a
// region that is not empty and has no tab or line end.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "mismatch/structure_report.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 16)) return 0;
  static const std::vector<std::string> groups = {"a", "b c", "d_e", "A", "pop1"};
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> notes;
  try {
    const std::vector<std::string> regions = mismatch::parse_regions(text, "fuzz", groups, notes);
    fuzzsupport::require(regions.size() == groups.size(), "a group without its region");
    for (const std::string& r : regions)
      fuzzsupport::require(!r.empty() && r.find_first_of("\t\n") == std::string::npos,
                           "an empty region or one with a tab or line end");
  } catch (const mismatch::InputError& e) {
    fuzzsupport::require(std::string(e.what()).size() > 0, "a refusal without a message");
  }
  return 0;
}
