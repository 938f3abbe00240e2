// Formatted output into a buffer, for the DOS program's snprintf: the
// conversions d, i, u, x, X, c, s, f, F and %, with the flags "-+ #0", a
// width and a precision (either may be "*"), and the length modifiers hh,
// h, l, ll, j, z and t, as the C library formats them. A conversion it does
// not know is copied as it stands and takes no argument. Plain C++, also
// built and tested on Linux.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace dos {

// As vsnprintf: writes at most size-1 characters and a NUL (nothing when
// size is 0) and returns the length of the whole text.
int format_text(char* to, std::size_t size, const char* format, std::va_list args);

}  // namespace dos
