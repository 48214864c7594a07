// Aligned text tables: a line of headers, a rule of "-" under each header, then the rows.
//
// Every column is as wide as its widest cell (counted in characters), columns are two blanks
// apart and the last cell of a line is not padded. Cells are shown with control characters
// escaped (platform/text), so that text from a server can neither break the layout nor reach the
// terminal as a control sequence.
//
// Given a width (a terminal's), a table that would be wider gives way column by column, the
// widest first: a column narrows down to its header, or to eight characters where its header is
// shorter (never below what it holds), and its longer cells end in "...". A line that is still
// too long is cut at the width. Without a width nothing is cut.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/error.h"

namespace talvo::printer {

// The table of headers and rows, fitted to width when one is given.
Status TableTo(std::ostream& out, const std::vector<std::string>& headers,
               const std::vector<std::vector<std::string>>& rows,
               std::optional<size_t> width = std::nullopt);
// TableTo on standard output.
Status Table(const std::vector<std::string>& headers,
             const std::vector<std::vector<std::string>>& rows);

// A table whose rows wait in a spool until it is complete (a few megabytes in memory, the rest
// in an unlinked temporary file), so that a listing of any length prints in bounded memory.
class SpooledTable {
 public:
  // memory: the bytes of rows held in memory before they move to the file.
  SpooledTable(std::vector<std::string> headers, size_t memory);
  ~SpooledTable();
  SpooledTable(const SpooledTable&) = delete;
  SpooledTable& operator=(const SpooledTable&) = delete;

  // Adds a row after the others; an error is the spool file's.
  Status Add(const std::vector<std::string>& cells);
  // Writes the table as TableTo would write it with the same rows.
  Status WriteTo(std::ostream& out, std::optional<size_t> width);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace talvo::printer
