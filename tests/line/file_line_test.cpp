// Replay of a capture file or a FIFO: at the pace the line takes, losing
// nothing, quiet at the end, never spinning.
#include "platform/line/file_line.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/support/file_text.h"
#include "tests/support/line_helpers.h"
#include "tests/support/scratch_folder.h"

namespace {

using namespace line;
using namespace support;

std::unique_ptr<file_line> open_file(const std::string& path) {
  auto made = file_line::open(path, path);
  EXPECT_TRUE(made) << made.error();
  if (!made) return nullptr;
  return std::move(made.value());
}

// Bytes of the file the line has read so far: its read position.
std::size_t read_so_far(const file_line& l) {
  return static_cast<std::size_t>(::lseek(l.fd(), 0, SEEK_CUR));
}

TEST(FileLine, ReplaysEachRealCaptureByteForByteAtTheLineRate) {
  for (const char* name : {"paccup-start-2008-07-14.nmea", "sarima-v-2006-01-14.nmea",
                           "neutron-dance-2016-08-12.nmea"}) {
    SCOPED_TRACE(name);
    const std::string path = support::recording_path(name);
    const std::string recorded = support::file_text(path);
    ASSERT_FALSE(recorded.empty());
    auto l = open_file(path);
    ASSERT_TRUE(l);

    // The delivery thread's part, 10 ms of line time a step: 4.8 characters
    // at 4800 baud.
    std::string replayed;
    double budget = 0;
    std::size_t most_ahead = 0;
    for (int step = 0; step < 100000 && (l->wants_input() || replayed.size() < recorded.size());
         ++step) {
      if (l->wants_input()) {
        ASSERT_TRUE(readable(l->fd(), 0)) << "a file is always readable";
        l->on_readable();
        if (l->fd() >= 0) most_ahead = std::max(most_ahead, read_so_far(*l) - replayed.size());
      }
      budget += 4.8;
      line_event e;
      for (; budget >= 1 && l->next(e); budget -= 1) replayed += static_cast<char>(e.value);
    }
    EXPECT_TRUE(replayed == recorded)
        << "replayed " << replayed.size() << " of " << recorded.size() << " bytes, or changed some";
    EXPECT_LE(most_ahead, file_line::buffer_size) << "read ahead of the line";
    // Quiet at the end, and nothing left to wait for.
    line_event e;
    EXPECT_FALSE(l->next(e));
    EXPECT_FALSE(l->wants_input());
    EXPECT_EQ(l->timeout(), std::nullopt);
  }
}

TEST(FileLine, ReadsNoFurtherWhileTheLineTakesNothing) {
  auto l = open_file(support::recording_path("sarima-v-2006-01-14.nmea"));
  ASSERT_TRUE(l);
  for (int i = 0; i < 10 && l->wants_input(); ++i) l->on_readable();
  EXPECT_FALSE(l->wants_input()) << "a full buffer needs no wait for the file";
  EXPECT_LE(read_so_far(*l), file_line::buffer_size);
  l->on_readable();  // called anyway: still takes nothing more
  EXPECT_LE(read_so_far(*l), file_line::buffer_size);
}

TEST(FileLine, AnEmptyFileIsQuietAtOnce) {
  support::scratch_folder dir;
  { std::ofstream(dir / "empty.nmea"); }
  auto l = open_file(dir / "empty.nmea");
  ASSERT_TRUE(l);
  ASSERT_TRUE(l->wants_input());
  l->on_readable();
  EXPECT_FALSE(l->wants_input());
  EXPECT_EQ(take_all(*l), "");
}

TEST(FileLine, AFifoReplaysEachWriterInTurnAndIdlesBetween) {
  support::scratch_folder dir;
  const std::string fifo = dir / "feed";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto l = open_file(fifo);  // no writer yet: the open does not wait
  ASSERT_TRUE(l);
  EXPECT_FALSE(readable(l->fd(), 0)) << "nothing to read before a writer comes";

  const std::string first = "$IIDBT,044.1,f,013.4,M,007.3,F*12\r\n";
  const std::string second = "$IIMTW,18.5,C*10\r\n";
  for (const std::string& text : {first, second}) {
    {
      unique_fd writer(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
      ASSERT_TRUE(writer) << "a writer can open while the line holds the FIFO";
      ASSERT_EQ(::write(writer.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }  // the writer goes away
    EXPECT_EQ(receive(*l, text.size()), text);
    // The writer has gone: the line must not see the FIFO as readable (a
    // hang-up or an end of file would make the delivery thread spin).
    EXPECT_TRUE(l->wants_input());
    EXPECT_FALSE(readable(l->fd(), 0)) << "readable with no writer: would spin";
  }
}

}  // namespace
