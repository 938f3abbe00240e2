// Standard output on a terminal that takes bytes only now and then, played
// by a pipe of one page that the test reads when it likes: nothing waits,
// what waits stays bounded, and once the terminal takes bytes again it ends
// up showing exactly the screen, with text written after the screen coming
// after it.
#include "platform/console/console_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>

#include "tests/support/terminal_emulator.h"

namespace {

using platform::console_output;
using platform::screen_model;
using platform::terminal_caps;
using platform::terminal_renderer;
using support::caps_of;
using support::expect_no_faults;
using support::expect_shows;
using support::terminal_emulator;
using clock_type = std::chrono::steady_clock;

// A terminal that takes what fits in its buffer, until the test reads it:
// a pipe of one page, which takes a write up to a page whole or not at all,
// or a raw pty, which takes as much of any write as it has room for.
struct slow_terminal {
  enum class kind { pipe, pty };
  int read_end = -1;
  int write_end = -1;
  std::string received;

  explicit slow_terminal(kind k = kind::pipe) {
    int ends[2];
    if (k == kind::pipe) {
      if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) throw std::runtime_error("pipe");
      ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
    } else {
      if (::openpty(&ends[0], &ends[1], nullptr, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty");
      termios raw{};
      ::tcgetattr(ends[1], &raw);
      ::cfmakeraw(&raw);
      ::tcsetattr(ends[1], TCSANOW, &raw);
      ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
      ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    }
    read_end = ends[0];
    write_end = ends[1];
  }
  ~slow_terminal() {
    ::close(read_end);
    ::close(write_end);
  }
  // Takes up to `most` bytes of what was sent.
  std::size_t take(std::size_t most) {
    std::size_t got = 0;
    char bytes[4096];
    while (got < most) {
      ssize_t n = ::read(read_end, bytes, std::min(sizeof bytes, most - got));
      if (n <= 0) break;
      received.append(bytes, static_cast<std::size_t>(n));
      got += static_cast<std::size_t>(n);
    }
    return got;
  }
  // Takes everything sent so far. A pty hands bytes from one side to the
  // other a moment after the write, later still on a loaded machine: wait
  // up to 50 ms for more before taking it that nothing is left in flight.
  void take_all() {
    pollfd ready{read_end, POLLIN, 0};
    while (::poll(&ready, 1, 50) > 0 && take(SIZE_MAX) > 0) {
    }
  }
  // Fills the page with bytes the test then reads and drops.
  std::size_t fill() {
    std::string page(4096, 'x');
    std::size_t put = 0;
    ssize_t n;
    while ((n = ::write(write_end, page.data(), page.size())) > 0)
      put += static_cast<std::size_t>(n);
    return put;
  }
};

void random_edit(screen_model& model, std::mt19937& random) {
  auto number = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  model.move_to(number(1, 80), number(1, 25));
  if (number(0, 9) == 0) {
    model.clear_to_eol();
    return;
  }
  std::string text;
  for (int i = number(1, 70); i > 0; --i) text += static_cast<char>(number(0x20, 0xFF));
  model.write(text.c_str());
}

// The terminal takes nothing for stretches of many frames, then a random
// part of what waits; an unhindered renderer beside it shows what would
// have been sent to a terminal that took everything.
TEST(ConsoleOutput, ATerminalThatTakesLittleEndsUpExactAndIsSentOnlyTheLatest) {
  const terminal_caps caps = caps_of("xterm");
  using kind = slow_terminal::kind;
  struct pace_case {
    kind terminal;
    int steps_between_reads;
    std::size_t bytes_a_read;
    const char* legend;
  };
  const pace_case paces[] = {
      {kind::pipe, 40, 0, "a pipe that takes nothing until the end"},
      {kind::pipe, 25, 300, "a pipe that takes a little now and then"},
      {kind::pipe, 1, 4096, "a pipe that takes everything at once"},
      {kind::pty, 40, 0, "a pty that takes nothing until the end"},
      {kind::pty, 25, 300, "a pty that takes a little now and then: short writes"},
  };
  for (const auto& pace : paces) {
    SCOPED_TRACE(pace.legend);
    slow_terminal terminal(pace.terminal);
    screen_model model;
    console_output output(terminal.write_end, terminal_renderer(caps, true, 80, 25));
    screen_model model_beside;
    terminal_renderer beside(caps, true, 80, 25);
    std::size_t sent_beside = 0;
    std::size_t most_waiting = 0;
    std::mt19937 random(99);
    auto now = clock_type::now();
    for (int step = 1; step <= 1200; ++step) {
      std::mt19937 same = random;
      random_edit(model, random);
      random_edit(model_beside, same);
      now += std::chrono::milliseconds(20);
      output.flush(model, now);
      std::string frame;
      beside.render(model_beside, now, frame);
      sent_beside += frame.size();
      most_waiting = std::max(most_waiting, output.unsent());
      if (step % pace.steps_between_reads == 0) terminal.take(pace.bytes_a_read);
    }
    // The terminal reads again: the rest, then the changes since.
    for (int pass = 0; pass < 20 && (output.unsent() > 0 || pass < 2); ++pass) {
      terminal.take_all();
      output.flush(model, now);
    }
    terminal.take_all();
    ASSERT_EQ(output.unsent(), 0u);

    terminal_emulator term(caps, true, 80, 25);
    term.feed(terminal.received);
    expect_shows(term, model, true, 80, 25);
    expect_no_faults(term);
    // At most one frame waits; a full 80x25 frame in UTF-8 is under 10 KB.
    EXPECT_LT(most_waiting, 10'000u);
    if (pace.bytes_a_read < 4096) {
      EXPECT_LT(terminal.received.size(), sent_beside / 2) << "what was overtaken was sent";
    }
  }
}

TEST(ConsoleOutput, TextComesAfterTheWholeScreenHoweverLittleTheTerminalTook) {
  const terminal_caps caps = caps_of("xterm");
  slow_terminal terminal;
  const std::size_t filler = terminal.fill();
  ASSERT_GT(filler, 0u);
  screen_model model;
  console_output output(terminal.write_end, terminal_renderer(caps, true, 80, 25));
  auto now = clock_type::now();
  model.clear();
  model.move_to(1, 2);
  model.write("IIDBT,012.3,f");
  output.flush(model, now);
  ASSERT_GT(output.unsent(), 0u) << "the terminal took the frame: it was not full";
  // The screen changes again while the first frame waits; the text must
  // follow the screen as it now stands.
  model.move_to(1, 22);
  model.write("Depth: 12.3 feet");
  output.flush(model, now, true);
  const std::string message = "\r\nProgram Terminated.\r\n\r\n";
  output.put_text(message);

  // The terminal reads again: the filler first, then all that waited.
  ASSERT_EQ(terminal.take(filler), filler);
  ASSERT_EQ(terminal.received, std::string(filler, 'x'));
  terminal.received.clear();
  ASSERT_TRUE(output.finish(now + std::chrono::seconds(5)));
  terminal.take_all();

  auto at = terminal.received.find(message);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(terminal.received.substr(at + message.size()), caps.cnorm)
      << "after the text, only the cursor made visible";
  terminal_emulator term(caps, true, 80, 25);
  term.feed(terminal.received.substr(0, at));
  expect_shows(term, model, true, 80, 25);
  expect_no_faults(term);
}

TEST(ConsoleOutput, TheWayOutWaitsUntilTheDeadlineAndDropsTheRest) {
  slow_terminal terminal;
  ASSERT_GT(terminal.fill(), 0u);
  console_output output(terminal.write_end, terminal_renderer(caps_of("xterm"), true, 80, 25));
  screen_model model;
  output.flush(model, clock_type::now(), true);
  output.put_text("\r\nProgram Terminated.\r\n\r\n");
  ASSERT_GT(output.unsent(), 0u);
  EXPECT_FALSE(output.finish(clock_type::now() + std::chrono::milliseconds(50)));
  EXPECT_EQ(output.unsent(), 0u) << "nothing is kept for a terminal that takes nothing";
}

}  // namespace
