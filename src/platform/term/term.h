// What a descriptor's terminal is like.
#pragma once

#include <cstddef>
#include <optional>

namespace talvo::term {

// The width in columns of the terminal fd writes to; none when fd is no terminal (a pipe, a
// file). A terminal that does not tell its size takes COLUMNS when that is a positive number,
// and has no known width otherwise.
std::optional<size_t> Width(int fd);

}  // namespace talvo::term
