// The console on a real process: headless and terminal modes, the keyboard,
// the signals, the latched wake-up, standard output in text mode.
#include "platform/console/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/api/services.h"
#include "platform/console/keyboard.h"
#include "platform/console/screen.h"
#include "platform/console/wake_latch.h"
#include "platform/pc/machine.h"
#include "platform/run/halt.h"
#include "platform/run/running_pc.h"
#include "serial/serial.h"
#include "tests/support/child_process.h"
#include "tests/support/pipe_line.h"
#include "tests/support/service_hooks.h"
#include "tests/support/terminal_emulator.h"

namespace {

using support::child_link;
using support::child_process;
using support::child_setup;
using wiring = child_setup::wiring;
using namespace std::chrono_literals;

// An empty bound means a wait without a time limit, so a test that passes it can only go on if the
// wake-up really comes.
constexpr std::optional<std::chrono::milliseconds> no_bound;

// Standard error stays on a pipe while input and output are the terminal, so messages can be
// checked apart from the bytes that draw the screen.
child_setup on_terminal(int cols = 80, int rows = 25) {
  child_setup s;
  s.in = wiring::pty;
  s.out = wiring::pty;
  s.err = wiring::pipe;
  s.pty_cols = cols;
  s.pty_rows = rows;
  return s;
}

// ---- The latched wake-up ----

TEST(Halt, AWakeUpBeforeTheWaitEndsItAtOnce) {
  // The wake-up comes before anybody waits. If it were not kept, the unbounded halt below would
  // never return.
  platform::wake();
  EXPECT_TRUE(run::halt_for(no_bound));
  EXPECT_FALSE(run::halt_for(0ms)) << "the wake-up is cleared by the halt it ended";
}

// The thread may wake before the wait begins or during it, and both orders must end it.
TEST(Halt, AWakeUpFromAnotherThreadEndsTheWait) {
  std::thread waker([] { platform::wake(); });
  EXPECT_TRUE(run::halt_for(no_bound));
  waker.join();
}

TEST(Halt, WakeUpsAreLatchedNotCounted) {
  for (int i = 0; i < 5; ++i) platform::wake();
  // One halt clears all five wake-ups, so the second, with no time to wait, finds none.
  EXPECT_TRUE(run::halt_for(no_bound));
  EXPECT_FALSE(run::halt_for(0ms));
}

TEST(Halt, TheHaltHookReplacesTheWait) {
  int halts = 0;
  support::set_halt_hook([&] { ++halts; });
  halt();
  halt();
  EXPECT_EQ(halts, 2);
  // An empty hook brings the real halt back. The hook refers to a local variable, so it must not
  // outlive this test.
  support::set_halt_hook({});
  platform::wake();
  halt();  // the real one again: returns at once on the wake-up
  EXPECT_EQ(halts, 2);
}

TEST(Keyboard, TheKeyboardHookReplacesTheTerminal) {
  bool key = false;
  support::set_keyboard_hook([&] { return key; });
  EXPECT_FALSE(kbhit());
  key = true;
  EXPECT_TRUE(kbhit());
  // Taken away for the same reason as the halt hook: it refers to the local key, which ends with
  // the test.
  support::set_keyboard_hook({});
  EXPECT_FALSE(kbhit()) << "no console booted, no keyboard";
}

// ---- Signals ----

struct signal_case {
  int number;
  // What kbhit must answer once the signal has been handled. The stop signals use the keyboard's
  // path, so a loop that ends on a key ends on them too.
  bool is_key;
  const char* legend;
};

const signal_case signal_cases[] = {
    {SIGINT, true, "SIGINT ends the program like a key"},
    {SIGTERM, true, "SIGTERM ends the program like a key"},
    {SIGHUP, true, "SIGHUP ends the program like a key"},
    {SIGWINCH, false, "a resize wakes halt but is not a key"},
    {SIGPIPE, false, "SIGPIPE is ignored"},
};

TEST(Signals, EachWakesHaltAndTheStopSignalsMakeAKey) {
  for (const auto& s : signal_cases) {
    SCOPED_TRACE(s.legend);
    child_process child({}, [&](child_link& link) -> std::string {
      platform::console_boot();
      link.ready();
      // An ignored signal wakes nothing, so a halt here would wait for good. The child waits for
      // the parent's go instead, which is sent after the signal, and being alive to answer is
      // itself part of the test.
      if (s.number == SIGPIPE) {
        link.wait_go();
        return kbhit() ? "a key after SIGPIPE" : "";
      }
      if (!run::halt_for(no_bound)) return "halt timed out without a bound";
      if (kbhit() != s.is_key)
        return s.is_key ? "no key after the signal" : "a key after the signal";
      // halt goes on returning at once while the program should end.
      if (s.is_key && !run::halt_for(no_bound)) return "a second halt waited";
      return "";
    });
    child.wait_ready();
    // Under ThreadSanitizer a signal that comes while its runtime defers
    // handlers can be held back for good (seen about once in ten runs on a
    // loaded machine, the handler never run); a signal that comes again is
    // handled. So it is sent until the child ends, at most a few times: one
    // that never wakes halt still fails.
    for (int sent = 0; sent < 5; ++sent) {
      ::kill(child.pid(), s.number);
      // Sent after the first signal only, so that SIGPIPE has been raised before the child looks
      // for a key.
      if (s.number == SIGPIPE && sent == 0) child.go();
      if (child.ended_within(2000)) break;
    }
    EXPECT_EQ(child.join(), "");
  }
}

// ---- The keyboard ----

struct input_case {
  wiring in;
  const char* text;
  const char* legend;
};

// Bytes in a pipe are not keys, and neither is its end. Both make the descriptor readable, so a
// halt that watched it would return at once each time, and a headless program would spin.
TEST(Keyboard, StandardInputThatIsNotATerminalNeverHoldsAKey) {
  const input_case cases[] = {
      {wiring::null, "", "the null device"},
      {wiring::pipe, "x\n", "a pipe with bytes in it"},
      {wiring::pipe, "", "a pipe at its end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    child_setup setup;
    setup.in = c.in;
    setup.in_text = c.text;
    child_process child(setup, [](child_link&) -> std::string {
      platform::console_boot();
      if (kbhit()) return "a key";
      if (run::halt_for(0ms)) return "halt woke";
      return "";
    });
    EXPECT_EQ(child.join(), "");
  }
}

TEST(Keyboard, AKeyTypedBeforeTheStartIsWaitingAndIsDiscardedAtTheEnd) {
  child_process child(on_terminal(), [](child_link& link) -> std::string {
    // Holds the child back from booting until the parent has noted the terminal's modes and typed
    // the key.
    link.wait_go();
    platform::console_boot();
    if (!kbhit()) return "the key typed ahead is not waiting";
    // Asked twice because kbhit only looks: the key must still be there the second time.
    if (!kbhit()) return "kbhit took the key";
    platform::console_power_off();
    return "";
  });
  // Read through the master, which on Linux gives the settings of the terminal side. The parent
  // can thus compare them before the boot and after the child has ended.
  termios before{};
  ASSERT_EQ(::tcgetattr(child.pty_master(), &before), 0);
  // The terminal must start in line mode, or the comparison at the end would not show that the
  // boot's change was undone.
  ASSERT_TRUE(before.c_lflag & ICANON);
  child.type("q");
  child.read_pty_until("q");  // the echo: the key is in the terminal's input
  child.go();
  ASSERT_EQ(child.join(), "");

  termios after{};
  ASSERT_EQ(::tcgetattr(child.pty_master(), &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);

  // Nothing left to read, even once the line is no longer canonical.
  termios raw = after;
  // In line mode a "q" without a line feed is not reported as readable, so the poll would find
  // nothing even if the key had been left behind.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON);
  ASSERT_EQ(::tcsetattr(child.pty_master(), TCSANOW, &raw), 0);
  pollfd pending{child.pty_slave(), POLLIN, 0};
  EXPECT_EQ(::poll(&pending, 1, 0), 0) << "the key would land on the shell's prompt";
}

TEST(Keyboard, AKeyPressedWhileRunningIsWaitingAndNotTaken) {
  child_process child(on_terminal(), [](child_link& link) -> std::string {
    platform::console_boot();
    link.ready();
    // With no bound, only the key itself can end this halt.
    if (!run::halt_for(no_bound)) return "halt did not end on the key";
    if (!kbhit()) return "no key waiting";
    if (!kbhit()) return "the key was taken by looking";
    return "";
  });
  child.wait_ready();
  child.type("\x03");  // ^C arrives as a key, not as a signal
  EXPECT_EQ(child.join(), "");
}

// Bytes in the receive queue.
int queued() { return (input_index.load() - output_index.load() + queue_size) % queue_size; }

// The monitor's loop test, on the PC as the program runs it: once the key
// has come, the first test sees it, though bytes wait behind it.
TEST(Keyboard, AKeyIsSeenAtTheFirstLoopTestWithBytesQueuedBehindIt) {
  child_process child(on_terminal(), [](child_link& link) -> std::string {
    platform::console_boot();
    pipe_line line;
    pc::machine machine(line, line);
    // The queue is filled through the emulated PC from a pipe, so no real port is needed. The
    // machine is attached before install sets the serial code up on it.
    pc::attach(&machine);
    auto running = run::running_pc::start(machine, line);
    if (!running) return running.error();
    install();
    line.feed(std::string(200, 'x'));
    while (queued() < 200) halt();
    // Ten bytes are taken with no key waiting, which shows that the loop runs normally and leaves
    // 200 - 10 = 190 in the queue.
    for (int i = 0; i < 10; ++i) {
      if (kbhit()) return "a key before any was typed";
      if (sgetch() < 0) return "the queue ran dry";
    }
    // The bytes that arrived may have left a wake-up behind, which would end the poll below before
    // any key. It is cleared before the parent is told to type, so the key's own wake-up cannot be
    // lost.
    platform::clear_wake_latch();
    link.ready();
    // The key wakes the latch once the PC has seen it.
    pollfd latch{platform::wake_latch(), POLLIN, 0};
    if (::poll(&latch, 1, 60000) != 1) return "the key never came";
    int taken = 0;
    // Each turn takes one byte, as the monitor's loop does. A key noticed late shows up as a count
    // above 0 and a queue shorter than 190.
    while (!kbhit()) {
      if (sgetch() < 0) return "the loop ran the queue dry without seeing the key";
      ++taken;
    }
    // The set-up is undone in reverse: the serial code is cleaned up while the machine is still
    // attached, then the machine is taken away.
    cleanup();
    pc::attach(nullptr);
    if (taken != 0) return std::to_string(taken) + " bytes taken after the key came";
    if (queued() != 190) return "the queue lost bytes";
    return "";
  });
  child.wait_ready();
  child.type("q");
  EXPECT_EQ(child.join(), "");
}

// A way out the program does not plan for still gives the terminal back.
TEST(Terminal, ModesAreRestoredOnExitAndOnAFatalSignal) {
  // Each way out runs in its own child after the boot has changed the terminal's modes, and none
  // of them calls console_power_off.
  struct way_out {
    const char* legend;
    std::function<void()> leave;
  };
  const way_out ways[] = {
      {"exit without power-off", [] { std::exit(3); }},
      {"abort", [] { std::abort(); }},
      {"a fault",
       [] {
         // A page that may not be touched: a real fault, raised by the
         // processor, not one a sanitizer sees coming.
         void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
         *static_cast<volatile int*>(page) = 1;
       }},
  };
  for (const auto& w : ways) {
    SCOPED_TRACE(w.legend);
    child_process child(on_terminal(), [&](child_link& link) -> std::string {
      // The parent must read the modes before the boot changes them, or it would compare the
      // changed modes with themselves.
      link.wait_go();
      platform::console_boot();
      w.leave();
      return "still running";
    });
    termios before{};
    ASSERT_EQ(::tcgetattr(child.pty_master(), &before), 0);
    child.go();
    // These children do not end by returning an empty text, so join has something to tell. What it
    // says is not compared, as it differs from one way out to the next.
    EXPECT_NE(child.join(), "");
    termios after{};
    ASSERT_EQ(::tcgetattr(child.pty_master(), &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
  }
}

// ---- Headless ----

TEST(Headless, NothingIsDrawnAndStandardOutputIsInTextMode) {
  child_process child({}, [](child_link&) -> std::string {
    platform::console_boot();
    clrscr();
    gotoxy(3, 2);
    cputs("depth");
    // A halt is where a frame would be drawn, so without it an empty output would prove little.
    run::halt_for(0ms);
    stdout_puts("\nProgram Terminated.\n\n");
    platform::console_power_off();
    // gotoxy counts from 1, column first: column 3 of row 2 leaves two blanks before the word,
    // seven characters in all. The model is kept even though nothing is drawn from it.
    if (platform::screen().row_text(2).substr(0, 7) != "  depth")
      return "the screen model was not kept";
    return "";
  });
  EXPECT_EQ(child.join(), "");
  // Each line feed written becomes CR LF, as in DOS text mode.
  EXPECT_EQ(child.out, "\r\nProgram Terminated.\r\n\r\n") << "nothing is drawn";
  EXPECT_EQ(child.err, "");
}

// ---- On a terminal ----

TEST(Terminal, DrawsTheScreenAndLeavesTheMessageAtTheCursor) {
  child_setup setup = on_terminal();
  child_process child(setup, [](child_link&) -> std::string {
    ::setenv("TERM", "xterm", 1);
    ::setenv("LC_ALL", "C.UTF-8", 1);
    platform::console_boot();
    clrscr();
    gotoxy(1, 2);
    // The text holds an escape sequence and the byte 0x9B, which some terminals take as the start
    // of one. They must appear as characters and never act on the terminal. The literal is split
    // because "\x9b0" would be read as one longer hexadecimal escape.
    cputs(
        "IIDBT,\x1b[2J\x9b"
        "0m,M");
    gotoxy(1, 22);
    cputs("Depth");
    run::halt_for(0ms);
    stdout_puts("\nProgram Terminated.\n\n");
    platform::console_power_off();
    return "";
  });
  ASSERT_EQ(child.join(), "");

  auto caps = support::caps_of("xterm");
  // The termination message's line breaks are the only controls besides
  // the terminal's own sequences; they come after the last frame.
  std::string screen_part = child.pty_output;
  auto message = screen_part.find("\r\nProgram Terminated.\r\n\r\n");
  ASSERT_NE(message, std::string::npos) << "the message is missing";
  // The message with its line breaks is 25 bytes long: 2 + 19 + 4. What follows it is checked
  // apart, and only what comes before it is fed to the emulator.
  std::string after = screen_part.substr(message + 25);
  screen_part.erase(message);
  support::terminal_emulator term(caps, true, 80, 25);
  term.feed(screen_part);
  for (const auto& f : term.faults()) ADD_FAILURE() << f;
  // The emulator's cells count from 0, so gotoxy(1, 2) is column 0 of row 1. "IIDBT," fills
  // columns 0 to 5, which puts the escape character at 6 and, after "[2J", the byte 0x9B at 10.
  // Both are shown as their code page 437 characters.
  EXPECT_EQ(term.cell(0, 1), "I") << "the screen is drawn on the terminal";
  EXPECT_EQ(term.cell(6, 1), "\u2190");  // ESC
  EXPECT_EQ(term.cell(7, 1), "[");
  EXPECT_EQ(term.cell(10, 1), "\u00A2");  // 0x9B
  EXPECT_EQ(term.cell(4, 21), "h");
  EXPECT_EQ(term.cursor_col(), 5) << "the message starts at the emulated cursor";
  EXPECT_EQ(term.cursor_row(), 21);
  EXPECT_EQ(after, caps.cnorm) << "after the message only the cursor is made visible";
  EXPECT_EQ(child.pty_output.find("\x1b[?1049"), std::string::npos) << "no alternate screen";
}

TEST(Terminal, AResizeRedrawsAtTheNewSize) {
  child_process child(on_terminal(80, 25), [](child_link& link) -> std::string {
    ::setenv("TERM", "xterm", 1);
    platform::console_boot();
    clrscr();
    gotoxy(60, 3);
    cputs("wind 12.3");
    // Draws the first frame, so that the ready below tells the parent it is out.
    run::halt_for(0ms);
    link.ready();
    if (!run::halt_for(no_bound)) return "the resize did not wake halt";
    if (kbhit()) return "the resize is a key";
    // Draws the frame for the new size. The halt before it only reported the wake-up.
    run::halt_for(0ms);
    link.ready();
    // Keeps the child alive until the parent has collected the redrawn frame.
    link.wait_go();
    return "";
  });
  child.wait_ready();
  // What has been read up to here belongs to the 80-column frame. Only the bytes after it are fed
  // to the smaller emulator.
  auto first_frame_end = child.pty_output.size();
  winsize smaller{};
  smaller.ws_col = 64;
  smaller.ws_row = 20;
  // Setting the size on the master makes the kernel send SIGWINCH to the terminal's foreground
  // processes, as a real resize does.
  ASSERT_EQ(::ioctl(child.pty_master(), TIOCSWINSZ, &smaller), 0);
  child.wait_ready();
  child.go();
  ASSERT_EQ(child.join(), "");

  support::terminal_emulator term(support::caps_of("xterm"), false, 64, 20);
  term.feed(child.pty_output.substr(first_frame_end));
  // The redraw starts from a cleared screen, and clears it once only.
  EXPECT_EQ(term.clears(), 1);
  for (const auto& f : term.faults()) ADD_FAILURE() << f;
  // Column 60 is cell 59, so "wind" takes cells 59 to 62 and the space cell 63, the last of 64.
  // The number itself is cut off and must not wrap to the next row.
  EXPECT_EQ(term.cell(59, 2), "w");
  EXPECT_EQ(term.cell(63, 2), " ") << "the space before 12.3 is the last column that fits";
}

TEST(Terminal, AnUnknownTerminalTypeIsSaidOnceAndTheProgramRunsHeadless) {
  child_process child(on_terminal(), [](child_link&) -> std::string {
    ::setenv("TERM", "no-such-terminal-type", 1);
    platform::console_boot();
    cputs("text");
    run::halt_for(0ms);
    platform::console_power_off();
    return "";
  });
  ASSERT_EQ(child.join(), "");
  // Compared whole, so a second copy of the message, from the halt or the power-off, would fail.
  EXPECT_EQ(child.err,
            "nmeamon: the screen is not drawn: terminal type 'no-such-terminal-type' is not in "
            "the terminfo database\n");
  EXPECT_EQ(child.pty_output, "") << "nothing is drawn on an unknown terminal";
}

// ---- The user's locale ----

TEST(Locale, AGermanLocaleLeavesNumbersAsTheyAre) {
  // Only asks whether the locale is installed. The child sets its own through the environment.
  locale_t german = ::newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(0));
  if (german == static_cast<locale_t>(0))
    GTEST_SKIP() << "no de_DE.UTF-8 locale (localedef -i de_DE -f UTF-8 de_DE.UTF-8)";
  ::freelocale(german);
  child_process child({}, [](child_link&) -> std::string {
    ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    ::setlocale(LC_CTYPE, "");
    platform::console_boot();
    char text[16];
    // German writes the decimal sign as a comma. Were the number format taken from the locale,
    // this would print "12,3", and strtod would stop at the point and return 12. Only the
    // character set may follow the user, which the UTF-8 check below confirms.
    std::snprintf(text, sizeof text, "%.1f", 12.3);
    if (std::string(text) != "12.3") return std::string("12.3 printed as ") + text;
    if (std::strtod("12.3", nullptr) != 12.3) return "12.3 read as something else";
    if (!platform::locale_is_utf8()) return "de_DE.UTF-8 not taken as UTF-8";
    return "";
  });
  EXPECT_EQ(child.join(), "");
}

}  // namespace
