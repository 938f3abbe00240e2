// Standard output as the console writes it: the renderer's frames and the
// text of stdout_puts, in the order they were made, on a descriptor that is
// never waited on while the program runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/console/renderer.h"
#include "platform/console/screen.h"

namespace platform {

class console_output {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  // fd is written without waiting (it is expected non-blocking); renderer
  // is empty when the screen is not drawn.
  console_output(int fd, std::optional<terminal_renderer> renderer);

  // Sends what the descriptor takes now: first what an earlier frame left
  // unsent, then, once none is left, a frame of the model's changes. While
  // the terminal takes nothing the changes gather in the model, so the
  // next frame carries the latest screen and skips what was overtaken.
  // With `now_or_never`, the frame is made even behind what waits, so that
  // text that follows comes after the whole screen.
  void flush(screen_model& model, time_point now, bool now_or_never = false);

  // Text after everything drawn so far.
  void put_text(std::string_view text);

  // Appends what leaves the terminal for the shell, then waits for room
  // until the deadline; what is still unsent then is dropped. True when
  // everything went.
  bool finish(time_point deadline);

  // The renderer, while the screen is drawn.
  terminal_renderer* renderer() { return renderer_ ? &*renderer_ : nullptr; }
  // Bytes made but not yet taken by the descriptor.
  std::size_t unsent() const { return pending_.size() - sent_; }

 private:
  void send();
  void gone();

  int fd_;
  std::optional<terminal_renderer> renderer_;
  bool refused_ = false;
  // What the descriptor has not taken yet starts at sent_.
  std::string pending_;
  std::size_t sent_ = 0;
};

}  // namespace platform
