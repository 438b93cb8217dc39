#ifndef COMMON_TSV_CELL_H
#define COMMON_TSV_CELL_H

#include <string>

// A text cell of a TSV file the project writes (mismatch's groups, AMOVA and
// pairwise tables; the workflow's summary and the study table follow the
// same rule in Python).  A spreadsheet reads a cell that starts with '=',
// '+', '-' or '@' as a formula: such a cell is written with a leading
// apostrophe, which a spreadsheet shows and keeps as text (the apostrophe
// is part of the value for any other reader).  A tab or line break would
// split the row: it becomes a blank.  A cell that is a whole number as
// written ("-1", "+5") is left as it is: a spreadsheet reads it as that
// number, not as a formula.
inline std::string tsv_text_cell(std::string text) {
  for (char& c : text)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  if (text.empty() || (text[0] != '=' && text[0] != '+' && text[0] != '-' && text[0] != '@'))
    return text;
  const bool number = text.size() > 1 && (text[0] == '-' || text[0] == '+') &&
                      text.find_first_not_of("0123456789", 1) == std::string::npos;
  if (!number) text.insert(0, 1, '\'');
  return text;
}

#endif
