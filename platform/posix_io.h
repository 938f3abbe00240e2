// Small helpers over POSIX descriptors shared by the platform's services.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Writes all of data, going on after a short write or an interruption.
// False, with errno set, when the descriptor refuses.
bool write_all(int fd, std::string_view data);

// Appends text in DOS text mode: each line feed as carriage return and line
// feed.
void append_text_mode(std::string& out, std::string_view text);

// True when the descriptor is a terminal.
bool is_terminal(int fd);

}  // namespace platform
