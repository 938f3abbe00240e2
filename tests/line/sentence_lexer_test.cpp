// The host's sentence lexer: every framer that uses it looks at each byte a
// bounded number of times whatever comes, and the same bytes give the same
// sentences and counts however reads cut them.
#include "platform/line/sentence_lexer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/line/live_feed.h"
#include "platform/line/watched_line.h"
#include "tests/support/recordings.h"

namespace {

using line::live_feed;
using line::sentence_lexer;

const std::uint8_t* bytes_of(const std::string& s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

std::string repeated(const std::string& piece, std::size_t size) {
  std::string out;
  while (out.size() < size) out += piece;
  out.resize(size);
  return out;
}

// 60,000 bytes of each: the floods a hostile or broken peer sends, and what
// each state's scan stops at most often.
struct flood {
  const char* legend;
  std::string bytes;
};

std::vector<flood> floods() {
  constexpr std::size_t size = 60'000;
  return {
      {"nothing but \"!\"", std::string(size, '!')},
      {"nothing but \"$\"", std::string(size, '$')},
      {"short lines that end in LF alone", repeated("$PNMAA,07*78\n", size)},
      {"a start and a byte, again and again", repeated("$x", size)},
      {"LF alone", std::string(size, '\n')},
      {"a brace at each line's start", repeated("{\n", size)},
      {"stars after starts", repeated("$*", size)},
      {"sentences one byte too long", repeated("$" + std::string(256, '1') + "\r\n", size)},
      {"NUL bytes", std::string(size, '\0')},
      {"one endless line", "$GPGGA," + std::string(size - 7, 'x')},
  };
}

// Bytes looked at per byte received, by each framer: a tcp feed's read, udp
// datagrams of the read's size, gpsd's stream, the checksum check a byte at
// a time.
TEST(SentenceLexer, EveryFramerLooksAtEachByteAFewTimesAtMost) {
  for (const flood& f : floods()) {
    SCOPED_TRACE(f.legend);
    const auto size = static_cast<double>(f.bytes.size());
    live_feed tcp("tcp:hub:10110");
    tcp.take(bytes_of(f.bytes), f.bytes.size());
    live_feed udp("udp:10110");
    udp.take(bytes_of(f.bytes), f.bytes.size());
    udp.end_line();
    live_feed gpsd("gpsd:localhost");
    gpsd.take(bytes_of(f.bytes), f.bytes.size(), sentence_lexer::replies::gpsd);
    line::checksum_check check;
    for (char c : f.bytes) check.take(static_cast<std::uint8_t>(c));
    const double per_byte[] = {
        static_cast<double>(tcp.scanned()) / size, static_cast<double>(udp.scanned()) / size,
        static_cast<double>(gpsd.scanned()) / size, static_cast<double>(check.scanned()) / size};
    std::printf("%-36s tcp %.3f  udp %.3f  gpsd %.3f  checksum %.3f bytes looked at a byte\n",
                f.legend, per_byte[0], per_byte[1], per_byte[2], per_byte[3]);
    for (double n : per_byte) {
      EXPECT_GE(n, 1.0) << "every byte is looked at";
      EXPECT_LE(n, 4.0);
    }
  }
}

// What a lexer made of a stream: its sentences and counts.
struct lexed {
  std::vector<std::string> sentences;
  std::uint64_t starts, discarded, bad_checksums;
  bool operator==(const lexed&) const = default;
};

// The stream given in pieces of `piece` bytes (all at once for 0).
lexed lex_in_pieces(const std::string& stream, std::size_t piece, sentence_lexer::replies replies) {
  sentence_lexer lexer;
  lexed out{};
  for (std::size_t at = 0; at < stream.size();) {
    const std::size_t n = piece == 0 ? stream.size() : std::min(piece, stream.size() - at);
    sentence_lexer::read r(bytes_of(stream) + at, n, replies);
    for (sentence_lexer::token t; (t = lexer.lex(r)) != sentence_lexer::token::end_of_read;)
      if (t == sentence_lexer::token::sentence)
        out.sentences.emplace_back(lexer.sentence().begin(), lexer.sentence().end());
    at += n;
  }
  out.starts = lexer.starts();
  out.discarded = lexer.discarded();
  out.bad_checksums = lexer.bad_checksums();
  return out;
}

TEST(SentenceLexer, CutsTheSameSentencesHoweverReadsCutTheBytes) {
  std::vector<flood> streams = floods();
  for (const char* name : {"neutron-dance-2016-08-12.nmea", "paccup-start-2008-07-14.nmea"})
    streams.push_back({name, support::recording(name)});
  streams.push_back({"gpsd's replies among its devices' lines",
                     "{\"class\":\"VERSION\"}\r\n$IIMTW,18.5,C*10\r\n{\"class\":\"DEVICE\"}\r\n"
                     "$IIXDR,C,{1,C*00\r\n\r\n{\"class\":\"WATCH\"}\r\n!AIVDM,1,1,,A,1,0*26\r\n"});
  for (const flood& s : streams) {
    SCOPED_TRACE(s.legend);
    for (const auto replies : {sentence_lexer::replies::none, sentence_lexer::replies::gpsd}) {
      const lexed whole = lex_in_pieces(s.bytes, 0, replies);
      for (const std::size_t piece : {1, 7, 4096})
        EXPECT_EQ(lex_in_pieces(s.bytes, piece, replies), whole) << "in pieces of " << piece;
    }
  }
}

}  // namespace
