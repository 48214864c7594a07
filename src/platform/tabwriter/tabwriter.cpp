/*
 * Buffers text until Flush, which splits it into lines at line feeds and cells at tabs and hands
 * them to Format. Format keeps a stack of column widths in widths_: it pushes one width per block
 * of lines sharing the next column, recurses rightwards, then pops it. WriteLines pads each cell
 * with the widths on the stack at that moment.
 */
#include "platform/tabwriter/tabwriter.h"

#include <algorithm>

namespace talvo::tabwriter {

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a two-byte "ä" counts as
// 1.
size_t DisplayWidth(std::string_view s) {
  return static_cast<size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

Writer::Writer(std::ostream& out, size_t min_width, size_t tab_width, size_t padding, char pad_char)
    : out_(out),
      min_width_(min_width),
      tab_width_(tab_width),
      padding_(padding),
      pad_char_(pad_char) {}

void Writer::Write(std::string_view text) { buffer_.append(text); }

// With tabs, writes ceil(gap / tab width) tabs, and at least one: width 16, tab width 8 and text
// "a" give (15 + 7) / 8 = 2 tabs. Otherwise pads with pad_char up to the width.
void Writer::Pad(size_t text_width, size_t cell_width) {
  if (pad_char_ == '\t' && tab_width_ > 0) {
    // Columns are multiples of the tab width, so each tab moves to the next column stop.
    const size_t stops = (cell_width - text_width + tab_width_ - 1) / tab_width_;
    out_ << std::string(std::max<size_t>(stops, 1), '\t');
    return;
  }
  if (cell_width > text_width) out_ << std::string(cell_width - text_width, pad_char_);
}

void Writer::WriteLines(size_t line0, size_t line1) {
  for (size_t i = line0; i < line1; ++i) {
    const Line& line = lines_[i];
    for (size_t j = 0; j < line.size(); ++j) {
      out_ << line[j];
      // Only cells before the last one are padded, each to its column's width on the stack.
      if (j + 1 < line.size() && j < widths_.size()) Pad(DisplayWidth(line[j]), widths_[j]);
    }
    // Every line ends with a line feed except the buffer's final line, when the buffer did not end
    // with one.
    if (i + 1 < lines_.size() || last_terminated_) out_ << '\n';
  }
}

// Writes lines [line0, line1), whose columns before widths_.size() are already measured:
// finds each block of lines that has a cell in the next column, measures it and recurses.
void Writer::Format(size_t line0, size_t line1) {
  const size_t column = widths_.size();
  // A cell counts only when another cell follows it, because the trailing cell is never aligned.
  auto has_cell = [&](size_t i) { return lines_[i].size() > column + 1; };
  size_t line = line0;
  while (line < line1) {
    if (!has_cell(line)) {
      ++line;
      continue;
    }
    WriteLines(line0, line);
    const size_t block = line;
    size_t width = min_width_;
    for (; line < line1 && has_cell(line); ++line) {
      width = std::max(width, DisplayWidth(lines_[line][column]) + padding_);
    }
    // For example, a widest cell of 9 with tab width 8 rounds up to 16.
    if (pad_char_ == '\t' && tab_width_ > 0)
      width = (width + tab_width_ - 1) / tab_width_ * tab_width_;
    widths_.push_back(width);
    Format(block, line);
    widths_.pop_back();
    line0 = line;
  }
  WriteLines(line0, line1);
}

Status Writer::Flush() {
  lines_.clear();
  last_terminated_ = buffer_.empty() || buffer_.back() == '\n';
  size_t start = 0;
  while (start < buffer_.size()) {
    size_t end = buffer_.find('\n', start);
    if (end == std::string::npos) end = buffer_.size();
    Line cells;
    size_t cell_start = start;
    for (;;) {
      size_t tab = buffer_.find('\t', cell_start);
      if (tab == std::string::npos || tab >= end) {
        cells.push_back(buffer_.substr(cell_start, end - cell_start));
        break;
      }
      cells.push_back(buffer_.substr(cell_start, tab - cell_start));
      cell_start = tab + 1;
    }
    lines_.push_back(std::move(cells));
    start = end + 1;
  }
  widths_.clear();
  Format(0, lines_.size());
  buffer_.clear();
  lines_.clear();
  out_.flush();
  if (!out_) return Fail("tabwriter: cannot write output");
  return Ok();
}

}  // namespace talvo::tabwriter
