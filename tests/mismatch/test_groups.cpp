/*
 * Checks how a groups file is matched to the names of an alignment. Each test builds a small
 * alignment from names alone, parses group text against it, and compares the groups, the
 * unassigned names or the exact error text. Parsing fills the unassigned list through a reference
 * argument, and faults arrive as InputError.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mismatch/mismatch.h"

using mismatch::Alignment;
using mismatch::Group;
using mismatch::InputError;

namespace {

Alignment named(const std::vector<std::string>& names) {
  Alignment a;
  a.names = names;
  // One row per name keeps the two vectors in step; the bases are all alike because the tests look
  // at names.
  a.rows.assign(names.size(), std::vector<std::uint8_t>(3, mismatch::kA));
  return a;
}

TEST(Groups, ReadsGroupsInOrderOfFirstMention) {
  // Blanks and underscores are interchangeable in names: 'Mandenka_1' in the text finds 'Mandenka
  // 1' here, and 'yoruba 1' finds 'yoruba_1'.
  const Alignment a = named({"Mandenka 1", "yoruba_1", "m2", "y2", "x"});
  std::vector<std::string> unassigned;
  const std::vector<Group> g = mismatch::parse_groups(
      "# name\tgroup\n\ny2 Yoruba\nMandenka_1\tMandenka\n  m2   Mandenka  \r\nyoruba 1\tYoruba\n",
      "g.txt", a, unassigned);
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0].name, "Yoruba");
  EXPECT_EQ(g[0].members, (std::vector<std::size_t>{1, 3}));  // alignment order
  EXPECT_EQ(g[1].name, "Mandenka");
  EXPECT_EQ(g[1].members, (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(unassigned, (std::vector<std::string>{"x"}));
}

TEST(Groups, FaultsNameTheLine) {
  // The last two names become one when blank and underscore are equal, which the ambiguous-name
  // case needs.
  const Alignment a = named({"a", "b", "c_1", "c 1"});
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"a g1\nb\n", "g.txt, line 2: expected two columns, a sequence name and its group; found 1"},
      {"a g1 extra\n", "g.txt, line 1: expected two columns, a sequence name and its group; found 3"},
      {"a g1\nz g2\n", "g.txt, line 2: no sequence named 'z' in the alignment"},
      {"a g1\n\na g2\n", "g.txt, line 3: sequence 'a' is already given a group on line 1"},
      {"c_1 g1\n", "g.txt, line 1: the name 'c_1' stands for more than one sequence of the alignment"},
      {"# nothing\n\n", "g.txt: no groups found; expected lines of a sequence name and its group"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> unassigned;
    try {
      mismatch::parse_groups(c.text, "g.txt", a, unassigned);
      // Reached when parsing throws nothing; without it a missing error would pass unnoticed.
      ADD_FAILURE() << "no error for: " << c.text;
    } catch (const InputError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(Groups, MissingFile) {
  std::vector<std::string> unassigned;
  EXPECT_THROW(mismatch::read_groups("/nonexistent/groups.txt", named({"a"}), unassigned), InputError);
}

}  // namespace
