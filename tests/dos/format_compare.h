// The DOS program's formatter and the C library's on the same arguments, for
// the tests and the fuzz target that compare them.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

#include "platform/dos/format.h"

namespace dos_compare {

enum class formatter { dos, c_library };

// "N:text": the length the formatter returned, and the whole buffer of size
// bytes, filled with '#' beforehand, so that a write beyond the NUL shows.
inline std::string format_by(formatter who, std::size_t size, const char* format, ...) {
  std::string text(size, '#');
  va_list args;
  va_start(args, format);
  const int n = who == formatter::dos ? dos::format_text(text.data(), size, format, args)
                                      : std::vsnprintf(text.data(), size, format, args);
  va_end(args);
  return std::to_string(n) + ":" + text;
}

}  // namespace dos_compare
