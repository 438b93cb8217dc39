// The groups table: one line per sequence, its name and its group.

#include "mismatch/text_columns.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "mismatch/mismatch.h"

namespace mismatch {

namespace {

// NEXUS reads an underscore in a name as a blank: a name written either way
// in the table finds its sequence.
std::string match_key(std::string name) {
  // Serves only for lookup: messages and the unassigned list keep the names as written.
  std::replace(name.begin(), name.end(), '_', ' ');
  return name;
}

}  // namespace

std::vector<Group> parse_groups(const std::string& text, const std::string& file_name,
                                const Alignment& alignment, std::vector<std::string>& unassigned) {
  // Names that stand for more than one sequence cannot be placed.
  std::map<std::string, std::size_t> index;
  // A repeated key is noted rather than refused here, so an alignment holding both "A_1" and "A 1"
  // still works as long as the table names neither.
  std::map<std::string, bool> ambiguous;
  for (std::size_t i = 0; i < alignment.names.size(); ++i) {
    const std::string key = match_key(alignment.names[i]);
    if (index.count(key) != 0) ambiguous[key] = true;
    else index[key] = i;
  }

  std::vector<Group> groups;
  std::map<std::string, std::size_t> group_index;
  // The table line that placed each row, 0 for none: lines count from 1, so 0 is free to mean
  // unplaced.
  std::vector<long> assigned_at(alignment.names.size(), 0);
  std::istringstream in(text);
  std::string line;
  long line_no = 0;
  // Takes line_no by reference, so it reports the line being read. It always throws: the code
  // after a failed check never runs.
  auto fail = [&](const std::string& what) {
    throw InputError(file_name + ", line " + std::to_string(line_no) + ": " + what);
  };
  while (std::getline(in, line)) {
    ++line_no;
    const std::string t = trim(line);
    // Skipped lines have been counted already, so the numbers in messages match the file.
    if (t.empty() || t[0] == '#') continue;
    const std::vector<std::string> cols = columns_of(t);
    if (cols.size() != 2)
      fail("expected two columns, a sequence name and its group; found " +
           std::to_string(cols.size()));
    const std::string key = match_key(cols[0]);
    // Must come before the lookup, since index also holds an ambiguous key, with the first row
    // that bears it.
    if (ambiguous.count(key) != 0)
      fail("the name '" + cols[0] + "' stands for more than one sequence of the alignment");
    const auto found = index.find(key);
    if (found == index.end())
      fail("no sequence named '" + cols[0] + "' in the alignment");
    const std::size_t row = found->second;
    if (assigned_at[row] != 0)
      fail("sequence '" + cols[0] + "' is already given a group on line " +
           std::to_string(assigned_at[row]));
    assigned_at[row] = line_no;
    auto g = group_index.find(cols[1]);
    if (g == group_index.end()) {
      // groups.size() is the position the push_back below fills, so groups are numbered in order
      // of first appearance.
      g = group_index.emplace(cols[1], groups.size()).first;
      groups.push_back(Group{cols[1], {}});
    }
    groups[g->second].members.push_back(row);
  }
  if (groups.empty())
    throw InputError(file_name + ": no groups found; expected lines of a sequence name and its group");
  // Members were added in table order; sorting puts them in alignment order.
  for (Group& g : groups) std::sort(g.members.begin(), g.members.end());
  // Reached only when the whole table was accepted: on an error the caller's list stays as it was.
  unassigned.clear();
  for (std::size_t i = 0; i < alignment.names.size(); ++i)
    if (assigned_at[i] == 0) unassigned.push_back(alignment.names[i]);
  return groups;
}

std::vector<Group> read_groups(const std::string& path, const Alignment& alignment,
                               std::vector<std::string>& unassigned, std::uint64_t max_bytes) {
  return parse_groups(read_bounded_file(path, max_bytes, "a groups file"), path, alignment,
                      unassigned);
}

}  // namespace mismatch
