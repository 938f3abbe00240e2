// Small helpers over POSIX descriptors shared by the platform's services.
#pragma once

#include <poll.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// What poll reports on a descriptor that has input or has hung up: a peer
// that is gone ends a wait as input does, instead of waking it for ever.
inline constexpr short input_or_hang_up = POLLIN | POLLHUP | POLLERR | POLLNVAL;

// Writes all of data, going on after a short write or an interruption. A
// descriptor that takes nothing is waited on for room, at most a few tenths
// of a second in all. False, with errno set (EAGAIN when the time ran out),
// when the descriptor refuses.
bool write_all(int fd, std::string_view data);

// Appends text in DOS text mode: each line feed as carriage return and line
// feed.
void append_text_mode(std::string& out, std::string_view text);

// True when the descriptor is a terminal.
bool is_terminal(int fd);

// Opens the null device on each of standard input, output and error that is
// closed, so that no descriptor opened later takes its number. False when
// the null device cannot be opened.
bool open_standard_descriptors();

// Makes writes to fd (standard output or error) never wait: a terminal,
// pipe or FIFO is opened again under the same number, non-blocking, so
// that the description the shell shares stays as it was; anything else that
// could block (a socket, or a terminal this user may not open) is set
// non-blocking itself until restore_blocking. A regular file is left as it
// is.
void write_without_waiting(int fd);

// Puts back the blocking mode that write_without_waiting took from a shared
// description. Async-signal-safe.
void restore_blocking();

}  // namespace platform
