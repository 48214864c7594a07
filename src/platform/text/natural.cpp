/*
 * Compares names so that digit runs sort by value, putting "file9" before "file10".
 */
#include "platform/text/natural.h"

#include <algorithm>

namespace talvo::text {
namespace {

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool NaturalLess(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsAsciiDigit(a[i]) && IsAsciiDigit(b[j])) {
      size_t ie = i;
      while (ie < a.size() && IsAsciiDigit(a[ie])) ++ie;
      size_t je = j;
      while (je < b.size() && IsAsciiDigit(b[je])) ++je;
      std::string_view ra = a.substr(i, ie - i);
      std::string_view rb = b.substr(j, je - j);
      // Compare the values without converting them, so runs of any length work.
      ra.remove_prefix(std::min(ra.find_first_not_of('0'), ra.size()));
      rb.remove_prefix(std::min(rb.find_first_not_of('0'), rb.size()));
      // Once leading zeros are removed, a longer run is the larger number; runs of equal length
      // compare digit by digit.
      if (ra.size() != rb.size()) return ra.size() < rb.size();
      if (ra != rb) return ra < rb;
      i = ie;
      j = je;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  // One side is used up here, so the shorter remainder, which is a prefix, comes first.
  if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
  // The names are equal under natural order, as with "a01" and "a1"; plain bytes decide, and '0' <
  // '1' puts "a01" first.
  return a < b;
}

}  // namespace talvo::text
