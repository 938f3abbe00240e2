// The raw capture: written in batches within a second, never waited for (a
// FIFO that takes nothing loses the bytes beyond the buffer, counted), and
// opened anew when logrotate has moved it away; timed, each sentence after
// its time and each run (and each file) after its marker line.
#include "platform/line/capture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "platform/host/report.h"
#include "tests/support/child_process.h"
#include "tests/support/file_text.h"
#include "tests/support/large_file.h"
#include "tests/support/line_helpers.h"
#include "tests/support/scratch_folder.h"

namespace {

using namespace line;
using namespace support;
using support::child_link;
using support::child_process;

std::unique_ptr<capture> open_capture(const std::string& path, virtual_clock& clock) {
  opened_capture c = capture::open(path, clock.fn());
  EXPECT_TRUE(c) << c.error();
  if (!c) return nullptr;
  return std::move(c.value());
}

void put(capture& c, std::string_view text) {
  c.write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// A capture on a FIFO whose pipe holds one page, and the FIFO's reader,
// opened but not reading; error says why when there is none.
struct stalled_fifo {
  std::unique_ptr<capture> opened;
  unique_fd reader;
  int pipe_size = 0;
  std::string error;
  stalled_fifo(const std::string& fifo, virtual_clock& clock) {
    opened_capture made = capture::open(fifo, clock.fn());
    if (!made) {
      error = made.error();
      return;
    }
    opened = std::move(made.value());
    reader.reset(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    pipe_size = ::fcntl(reader.get(), F_SETPIPE_SZ, 4096);
    if (pipe_size <= 0) error = "cannot size the pipe";
  }
};

// What a child made of body, given a stalled FIFO at fifo: what body
// returned (empty when all went well), and the child's standard output and
// standard error (its journal and exit report).
struct child_run {
  std::string result;
  std::string out;
  std::string err;
};
child_run on_a_stalled_fifo(const std::string& fifo,
                            const std::function<std::string(stalled_fifo&, virtual_clock&)>& body) {
  EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  child_process child({}, [&](child_link&) -> std::string {
    virtual_clock clock;
    stalled_fifo stalled(fifo, clock);
    if (!stalled.error.empty()) return stalled.error;
    return body(stalled, clock);
  });
  child_run run{child.join(), "", ""};
  run.out = child.out;
  run.err = child.err;
  return run;
}

// Bytes of a stream that tell their own position, so that a reordered or
// repeated piece shows.
std::string numbered_bytes(std::size_t count) {
  std::string out;
  out.reserve(count + 16);
  for (std::size_t n = 0; out.size() < count; ++n) out += std::to_string(n) + ',';
  out.resize(count);
  return out;
}

TEST(Capture, WritesPendingBytesAtTheWakeUpThatWouldKeepThemPastASecond) {
  // The delivery thread's wake-ups after bytes came: how much later, and
  // how long it will sleep then.
  struct wake_up {
    const char* legend;
    std::chrono::milliseconds after;
    std::optional<std::chrono::milliseconds> sleep;  // none: until the line wakes it
    bool written;
  };
  const wake_up cases[] = {
      {"a slice, with characters still on the wire", 0ms, 20ms, false},
      {"late, but the next slice is still in time", 860ms, 20ms, false},
      {"the next slice would be too late", 890ms, 20ms, true},
      {"at the longest wait", capture::longest_wait, 20ms, true},
      {"the line goes quiet: no wake-up until it has input", 0ms, std::nullopt, true},
      {"asleep until a reconnect 30 s away", 0ms, 30000ms, true},
  };
  for (const wake_up& w : cases) {
    SCOPED_TRACE(w.legend);
    support::scratch_folder dir;
    virtual_clock clock;
    auto c = open_capture(dir / "capture.nmea", clock);
    ASSERT_TRUE(c);
    put(*c, "$IIDBT,0061.3,f,0018.7,M,0010.2,F*2A\r\n");
    clock.advance(w.after);
    c->before_wait(w.sleep);
    EXPECT_EQ(support::file_text(dir / "capture.nmea").empty(), !w.written);
    EXPECT_EQ(c->pending() == 0, w.written);
  }
}

TEST(Capture, BatchesASteadyLineIntoOneWriteASecondAndWritesTheRestAtClose) {
  support::scratch_folder dir;
  virtual_clock clock;
  auto c = open_capture(dir / "capture.nmea", clock);
  ASSERT_TRUE(c);
  const std::string stream = numbered_bytes(4800);
  // Ten seconds of a 4800-baud line, ten bytes a 20 ms slice.
  std::size_t size_seen = 0;
  int writes = 0;
  for (std::size_t at = 0; at < stream.size(); at += 10) {
    put(*c, std::string_view(stream).substr(at, 10));
    c->before_wait(20ms);
    clock.advance(20ms);
    const std::size_t size = std::filesystem::file_size(dir / "capture.nmea");
    if (size != size_seen) ++writes;
    size_seen = size;
    // No more than a second of the line (500 bytes) waits for the file.
    const std::size_t came = at + 10;
    EXPECT_LE(came - size, 500u) << "at " << came << " bytes";
  }
  EXPECT_GE(writes, 9);
  EXPECT_LE(writes, 12) << "the line's bytes are written in batches";
  c->close();
  EXPECT_EQ(support::file_text(dir / "capture.nmea"), stream);
  EXPECT_EQ(c->lost(), 0u);
}

TEST(Capture, AppendsToWhatIsThere) {
  support::scratch_folder dir;
  { std::ofstream(dir / "capture.nmea") << "$GPAAA,yesterday\r\n"; }
  virtual_clock clock;
  auto c = open_capture(dir / "capture.nmea", clock);
  ASSERT_TRUE(c);
  put(*c, "$GPAAA,today\r\n");
  c->close();
  EXPECT_EQ(support::file_text(dir / "capture.nmea"), "$GPAAA,yesterday\r\n$GPAAA,today\r\n");
}

// A capture grown past what a 32-bit offset reaches is appended to as well,
// and known as its own file (so not opened anew as if it had been moved).
TEST(Capture, AppendsToAFileLargerThan4GiB) {
  support::scratch_folder dir;
  const std::string path = dir / "capture.nmea";
  ASSERT_TRUE(support::make_sparse_file(path, support::five_gib, "$GPAAA,last year\r\n", "\r\n"));
  virtual_clock clock;
  auto c = open_capture(path, clock);
  ASSERT_TRUE(c);
  const unique_fd same(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(c->is_file_of(same.get()));
  put(*c, "$GPAAA,today\r\n");
  c->close();
  EXPECT_EQ(c->lost(), 0u);
  EXPECT_EQ(support::file_size(path), support::five_gib + 14);
  EXPECT_EQ(support::file_bytes_at(path, support::five_gib - 2, 16), "\r\n$GPAAA,today\r\n");
}

// A FIFO whose reader takes nothing: the buffer fills, what goes beyond it
// is counted, the program never waits; once the reader is back, the bytes
// kept follow in order. In a child, for its journal and exit report.
TEST(Capture, AFifoThatTakesNothingCostsTheBytesBeyondTheBufferCountedNeverAWait) {
  support::scratch_folder dir;
  const std::string fifo = dir / "capture.fifo";
  const child_run child =
      on_a_stalled_fifo(fifo, [](stalled_fifo& stalled, virtual_clock& clock) -> std::string {
        capture* c = stalled.opened.get();
        const int pipe_size = stalled.pipe_size;
        const unique_fd& reader = stalled.reader;

        // Far more than the pipe and the buffer hold, a slice at a time.
        const std::string stream = numbered_bytes(capture::buffer_size + 20000);
        for (std::size_t at = 0; at < stream.size(); at += 1000) {
          put(*c, std::string_view(stream).substr(at, 1000));
          c->before_wait(std::nullopt);
        }
        if (c->pending() != capture::buffer_size) return "the buffer is not full";

        // While it refuses, it is not tried more than once a second.
        std::string got;
        char bytes[65536];
        for (ssize_t n; (n = ::read(reader.get(), bytes, sizeof bytes)) > 0;) got.append(bytes, n);
        if (got.empty() || got.size() > static_cast<std::size_t>(pipe_size))
          return "the pipe holds " + std::to_string(got.size()) + " bytes";
        const std::size_t kept = got.size() + capture::buffer_size;
        if (c->lost() != stream.size() - kept)
          return "lost " + std::to_string(c->lost()) + " bytes, not " +
                 std::to_string(stream.size() - kept);
        clock.advance(500ms);
        c->before_wait(std::nullopt);
        if (c->pending() != capture::buffer_size) return "written again within the second";

        // The reader is back: a second after the refusal, what was kept follows.
        clock.advance(500ms);
        for (int i = 0; i < 200 && c->pending() > 0; ++i) {
          c->before_wait(std::nullopt);
          for (ssize_t n; (n = ::read(reader.get(), bytes, sizeof bytes)) > 0;)
            got.append(bytes, n);
          clock.advance(1s);
        }
        if (got != stream.substr(0, kept)) return "the reader did not get the kept bytes in order";
        // The count, for the parent to find in the exit report.
        std::printf("%llu", static_cast<unsigned long long>(c->lost()));
        std::fflush(stdout);
        c->close();
        platform::report_print();
        return "";
      });
  EXPECT_EQ(child.result, "");
  const std::string lost = child.out;
  EXPECT_FALSE(lost.empty());
  EXPECT_EQ(child.err, fifo + ": bytes not captured (the FIFO took no more); the exit report " +
                           "gives their count\n" + fifo + ": " + lost +
                           " bytes not captured (the FIFO took no more)\n")
      << "one journal line, one line in the exit report";
}

TEST(Capture, BytesLeftAtExitThatTheFileDoesNotTakeAreReported) {
  support::scratch_folder dir;
  const std::string fifo = dir / "capture.fifo";
  const child_run child =
      on_a_stalled_fifo(fifo, [](stalled_fifo& stalled, virtual_clock&) -> std::string {
        put(*stalled.opened, numbered_bytes(static_cast<std::size_t>(stalled.pipe_size) + 100));
        stalled.opened.reset();  // at exit
        platform::report_print();
        return "";
      });
  EXPECT_EQ(child.result, "");
  EXPECT_EQ(child.err, fifo + ": 100 bytes not captured (the FIFO took no more)\n");
}

TEST(Capture, MovedAwayItIsOpenedAnewAtTheNextWriteASecondOn) {
  support::scratch_folder dir;
  const std::string path = dir / "capture.nmea";
  virtual_clock clock;
  auto c = open_capture(path, clock);
  ASSERT_TRUE(c);
  put(*c, "one\r\n");
  c->before_wait(std::nullopt);

  // logrotate renames it; within the second the bytes still go to it.
  ASSERT_EQ(std::rename(path.c_str(), (dir / "capture.nmea.1").c_str()), 0);
  clock.advance(500ms);
  put(*c, "two\r\n");
  c->before_wait(std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(path)) << "looked at the path within a second";

  clock.advance(500ms);
  put(*c, "three\r\n");
  c->before_wait(std::nullopt);
  EXPECT_EQ(support::file_text(path), "three\r\n") << "the path made anew";
  // Removed rather than renamed: the same.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  clock.advance(1s);
  put(*c, "four\r\n");
  c->close();
  EXPECT_EQ(support::file_text(dir / "capture.nmea.1"), "one\r\ntwo\r\n");
  EXPECT_EQ(support::file_text(path), "four\r\n");
}

TEST(Capture, APathThatCannotBeMadeAnewKeepsTheMovedFileAndSaysSoOnce) {
  support::scratch_folder dir;
  const std::string path = dir / "capture.nmea";
  child_process child({}, [&](child_link&) -> std::string {
    virtual_clock clock;
    opened_capture made = capture::open(path, clock.fn());
    if (!made) return made.error();
    auto& c = made.value();
    put(*c, "one\r\n");
    c->before_wait(std::nullopt);
    if (std::rename(path.c_str(), (dir / "old").c_str()) != 0) return "cannot rename";
    if (::mkdir(path.c_str(), 0700) != 0) return "cannot make the folder";
    for (const char* text : {"two\r\n", "three\r\n"}) {
      clock.advance(1s);
      put(*c, text);
      c->before_wait(std::nullopt);
    }
    // The folder goes: the path can be made again.
    if (::rmdir(path.c_str()) != 0) return "cannot remove the folder";
    clock.advance(1s);
    put(*c, "four\r\n");
    c->close();
    platform::report_print();
    if (support::file_text(dir / "old") != "one\r\ntwo\r\nthree\r\n")
      return "lost in the moved file";
    if (support::file_text(path) != "four\r\n") return "not in the path made anew";
    return "";
  });
  EXPECT_EQ(child.join(), "");
  EXPECT_EQ(child.err, path +
                           ": moved away, and cannot be opened anew (Is a directory); writing "
                           "on to the moved file\n");
}

TEST(Capture, APathThatCannotBeOpenedAtStartUpSaysWhy) {
  support::scratch_folder dir;
  pty terminal;
  const struct {
    const char* legend;
    std::string path;
    std::string reason;
  } cases[] = {
      {"a folder", dir.path, "cannot open: Is a directory"},
      {"in no folder", dir / "none/capture.nmea", "cannot open: No such file or directory"},
      {"a terminal", terminal.path, "a terminal: expected a file or a FIFO"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    opened_capture made = capture::open(c.path);
    EXPECT_FALSE(made);
    EXPECT_EQ(made.error(), c.reason);
  }
}

TEST(Capture, KnowsItsOwnFileFromAnother) {
  support::scratch_folder dir;
  virtual_clock clock;
  auto c = open_capture(dir / "capture.nmea", clock);
  ASSERT_TRUE(c);
  unique_fd same(::open((dir / "capture.nmea").c_str(), O_RDONLY | O_CLOEXEC));
  { std::ofstream(dir / "other.nmea"); }
  unique_fd other(::open((dir / "other.nmea").c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(c->is_file_of(same.get()));
  EXPECT_FALSE(c->is_file_of(other.get()));
  EXPECT_FALSE(c->is_file_of(-1));
}

const std::string marker = "# nmeamon timed capture: line /dev/ttyUSB0\r\n";

std::unique_ptr<capture> open_timed(const std::string& path, virtual_clock& clock) {
  opened_capture c = capture::open(path, clock.fn(), capture::form::timed, {"/dev/ttyUSB0", false});
  EXPECT_TRUE(c) << c.error();
  if (!c) return nullptr;
  return std::move(c.value());
}

void put_at(capture& c, std::string_view text, std::int64_t ms) {
  c.write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
          platform::wall_time(std::chrono::milliseconds(ms)));
}

TEST(Capture, TimedEachStartGetsItsReadsTimeAndTheRestIsAsItCame) {
  support::scratch_folder dir;
  virtual_clock clock;
  auto c = open_timed(dir / "capture.nmea", clock);
  ASSERT_TRUE(c);
  // A sentence cut by a read, garbage, a start cut short by the next, and
  // a source's own block.
  put_at(*c, "$IIMTW,18", 1'700'000'000'123);
  put_at(*c, ".5,C*10\r\nnoise$GP!AIVDM,x\r\n\\s:r1*00\\", 1'700'000'000'999);
  put_at(*c, "!AIVDM,y\r\n", 1'700'000'001'000);
  c->close();
  const std::string first = "\\c:1700000000123*6F\\";
  const std::string later = "\\c:1700000000999*66\\";
  EXPECT_EQ(support::file_text(dir / "capture.nmea"),
            marker + first + "$IIMTW,18.5,C*10\r\nnoise" + later + "$GP" + later +
                "!AIVDM,x\r\n\\s:r1*00\\\\c:1700000001000*6E\\!AIVDM,y\r\n");
}

TEST(Capture, TimedTheMarkerBeginsALineAndComesWithTheFirstBytesOfEachRunAndFile) {
  support::scratch_folder dir;
  const std::string path = dir / "capture.nmea";
  // Nothing received: nothing written, not even the marker.
  {
    virtual_clock clock;
    open_timed(path, clock)->close();
    EXPECT_EQ(support::file_text(path), "");
  }
  // A file cut in a line: the marker on a line of its own.
  { std::ofstream(path) << "$GPAAA,cut"; }
  virtual_clock clock;
  auto c = open_timed(path, clock);
  ASSERT_TRUE(c);
  put_at(*c, "x\r\n", 0);
  c->before_wait(std::nullopt);
  EXPECT_EQ(support::file_text(path), "$GPAAA,cut\r\n" + marker + "x\r\n");
  // Moved away: the new file begins with the marker too.
  ASSERT_EQ(std::rename(path.c_str(), (dir / "capture.nmea.1").c_str()), 0);
  clock.advance(1s);
  put_at(*c, "y\r\n", 0);
  c->close();
  EXPECT_EQ(support::file_text(path), marker + "y\r\n");
}

TEST(Capture, TheFormSettingIsTimedOrPlainAndAnythingElseSaysSo) {
  support::scratch_folder dir;
  const std::string path = dir / "capture.nmea";
  const capture_source from{"tcp:hub:10110", true};
  const struct {
    const char* form;
    const char* written;  // for "$A\r\n" received
  } cases[] = {
      {nullptr, "# nmeamon timed capture: feed tcp:hub:10110\r\n\\c:0*69\\$A\r\n"},
      {"timed", "# nmeamon timed capture: feed tcp:hub:10110\r\n\\c:0*69\\$A\r\n"},
      {"plain", "$A\r\n"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.form ? k.form : "unset");
    std::filesystem::remove(path);
    opened_capture made = open_capture(path.c_str(), k.form, -1, from);
    ASSERT_TRUE(made) << made.error();
    put_at(*made.value(), "$A\r\n", 0);
    made.value()->close();
    EXPECT_EQ(support::file_text(path), k.written);
  }
  opened_capture bad = open_capture(path.c_str(), "Timed", -1, from);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            "NMEAMON_CAPTURE_FORM=Timed: expected timed (each sentence with its time, the "
            "default) or plain (the bytes alone)");
  EXPECT_FALSE(open_capture(nullptr, "none", -1, from)) << "checked with no capture too";
}

}  // namespace
