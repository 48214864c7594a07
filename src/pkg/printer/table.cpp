#include "pkg/printer/table.h"

#include <algorithm>
#include <iostream>
#include <string_view>

#include "platform/fs/spool.h"
#include "platform/tabwriter/tabwriter.h"
#include "platform/text/quote.h"

namespace talvo::printer {

namespace {

constexpr size_t kGap = 2;
// How far a column with a shorter header may narrow.
constexpr size_t kNarrowest = 8;
constexpr std::string_view kCut = "...";

// The cell as the table shows it: control characters escaped, nothing left out.
std::string Shown(std::string_view cell) { return text::Escaped(cell, cell.size()); }

// The bytes of the first n characters of s.
size_t PrefixBytes(std::string_view s, size_t n) {
  size_t chars = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (chars == n) return i;
    ++chars;
  }
  return s.size();
}

// s in at most width characters, ending in "..." where it was cut and there is room for it.
std::string Cut(std::string_view s, size_t width) {
  if (tabwriter::DisplayWidth(s) <= width) return std::string(s);
  if (width <= kCut.size()) return std::string(s.substr(0, PrefixBytes(s, width)));
  return std::string(s.substr(0, PrefixBytes(s, width - kCut.size()))) + std::string(kCut);
}

}  // namespace

// The widths of a table's columns, and how they give way to a width.
class TableLayout {
 public:
  explicit TableLayout(const std::vector<std::string>& headers) {
    for (const auto& h : headers) {
      headers_.push_back(Shown(h));
      // The rule is as long as the header in bytes, and a cell of the column like any other.
      natural_.push_back(std::max(tabwriter::DisplayWidth(headers_.back()), h.size()));
    }
    widths_ = natural_;
  }

  // Widens the columns to hold a row of shown cells.
  void Measure(const std::vector<std::string>& shown) {
    for (size_t i = 0; i < shown.size() && i < natural_.size(); ++i) {
      natural_[i] = std::max(natural_[i], tabwriter::DisplayWidth(shown[i]));
    }
  }

  // The columns as wide as what they hold, then, given a width, the widest narrowed one character
  // at a time until a line fits or no column may narrow further; what is still too long is cut
  // at the width.
  void Fit(std::optional<size_t> width) {
    widths_ = natural_;
    limit_ = width;
    if (!width) return;
    std::vector<size_t> floor;
    for (size_t i = 0; i < widths_.size(); ++i) {
      floor.push_back(
          std::max(tabwriter::DisplayWidth(headers_[i]), std::min(kNarrowest, natural_[i])));
    }
    size_t total = 0;
    for (size_t w : widths_) total += w;
    total += kGap * (widths_.empty() ? 0 : widths_.size() - 1);
    while (total > *width) {
      size_t widest = widths_.size();
      for (size_t i = 0; i < widths_.size(); ++i) {
        if (widths_[i] > floor[i] && (widest == widths_.size() || widths_[i] > widths_[widest])) {
          widest = i;
        }
      }
      if (widest == widths_.size()) break;
      --widths_[widest];
      --total;
    }
  }

  void WriteHeader(std::ostream& out) const {
    WriteLine(out, headers_);
    std::vector<std::string> rule;
    for (size_t i = 0; i < headers_.size(); ++i) {
      // The rule of a column that gave way stays within it.
      rule.emplace_back(std::min(headers_[i].size(), widths_[i]), '-');
    }
    WriteLine(out, rule);
  }

  // One line of shown cells (missing ones empty) and its line feed.
  void WriteLine(std::ostream& out, const std::vector<std::string>& shown) const {
    std::string line;
    for (size_t i = 0; i < widths_.size(); ++i) {
      const std::string cell = i < shown.size() ? Cut(shown[i], widths_[i]) : std::string();
      line += cell;
      if (i + 1 < widths_.size()) {
        line.append(widths_[i] - tabwriter::DisplayWidth(cell) + kGap, ' ');
      }
    }
    if (limit_) line.resize(PrefixBytes(line, *limit_));
    out << line << '\n';
  }

 private:
  std::vector<std::string> headers_;
  std::vector<size_t> natural_;
  std::vector<size_t> widths_;
  std::optional<size_t> limit_;
};

namespace {

Status Flushed(std::ostream& out) {
  out.flush();
  if (!out) return Fail("cannot write output");
  return Ok();
}

}  // namespace

Status TableTo(std::ostream& out, const std::vector<std::string>& headers,
               const std::vector<std::vector<std::string>>& rows, std::optional<size_t> width) {
  TableLayout layout(headers);
  std::vector<std::vector<std::string>> shown;
  shown.reserve(rows.size());
  for (const auto& row : rows) {
    std::vector<std::string> cells;
    for (const auto& cell : row) cells.push_back(Shown(cell));
    layout.Measure(cells);
    shown.push_back(std::move(cells));
  }
  layout.Fit(width);
  layout.WriteHeader(out);
  for (const auto& cells : shown) layout.WriteLine(out, cells);
  return Flushed(out);
}

Status Table(const std::vector<std::string>& headers,
             const std::vector<std::vector<std::string>>& rows) {
  return TableTo(std::cout, headers, rows);
}

// Rows wait in the spool as their shown cells, each ended by a tab (escaped cells hold none),
// each row by a line feed.
struct SpooledTable::State {
  State(const std::vector<std::string>& headers, size_t memory) : layout(headers), spool(memory) {}
  TableLayout layout;
  fs::Spool spool;
};

SpooledTable::SpooledTable(std::vector<std::string> headers, size_t memory)
    : state_(std::make_unique<State>(headers, memory)) {}

SpooledTable::~SpooledTable() = default;

Status SpooledTable::Add(const std::vector<std::string>& cells) {
  std::vector<std::string> shown;
  std::string line;
  for (const auto& cell : cells) {
    shown.push_back(Shown(cell));
    line += shown.back();
    line += '\t';
  }
  line += '\n';
  state_->layout.Measure(shown);
  return state_->spool.Append(line);
}

Status SpooledTable::WriteTo(std::ostream& out, std::optional<size_t> width) {
  TableLayout& layout = state_->layout;
  layout.Fit(width);
  layout.WriteHeader(out);
  // A row may span the pieces the spool hands back: the start of one waits for the rest.
  std::string pending;
  std::vector<std::string> cells;
  TRY(state_->spool.Read([&](std::string_view piece) -> Status {
    for (char c : piece) {
      if (c == '\t') {
        cells.push_back(std::move(pending));
        pending.clear();
      } else if (c == '\n') {
        layout.WriteLine(out, cells);
        cells.clear();
      } else {
        pending += c;
      }
    }
    return Ok();
  }));
  return Flushed(out);
}

}  // namespace talvo::printer
