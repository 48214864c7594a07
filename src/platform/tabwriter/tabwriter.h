// A writer that aligns tab-separated cells into columns.
//
// Text is buffered until Flush. Each tab ends a cell; the text after the last tab of a line is
// the line's trailing cell, which is written as it is and takes no part in alignment. A column
// is aligned over a block of consecutive lines that all have a cell in it: every cell of the
// block is padded to the width of the block's widest cell (counted in UTF-8 characters) plus the
// padding. A line with fewer cells ends the blocks of the columns it lacks.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace talvo::tabwriter {

class Writer {
 public:
  // min_width: smallest width of a column, padding included; tab_width: with pad_char '\t', the
  // width a tab stands for (columns are rounded up to it and padded with tabs); padding: added
  // to the widest cell of a column; pad_char: the character that pads cells.
  Writer(std::ostream& out, size_t min_width, size_t tab_width, size_t padding, char pad_char);

  // Adds text to the buffer.
  void Write(std::string_view text);
  // Aligns and writes out everything buffered, then empties the buffer. A last line without a
  // line feed is written without one.
  Status Flush();

 private:
  using Line = std::vector<std::string>;

  void Format(size_t line0, size_t line1);
  void WriteLines(size_t line0, size_t line1);
  void Pad(size_t text_width, size_t cell_width);

  std::ostream& out_;
  size_t min_width_;
  size_t tab_width_;
  size_t padding_;
  char pad_char_;
  std::string buffer_;
  std::vector<Line> lines_;
  bool last_terminated_ = true;
  std::vector<size_t> widths_;
};

// The number of UTF-8 characters in s (bytes that do not continue a sequence).
size_t DisplayWidth(std::string_view s);

}  // namespace talvo::tabwriter
