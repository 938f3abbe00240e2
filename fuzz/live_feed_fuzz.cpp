// The live feed on arbitrary network bytes, cut into arbitrary pieces, with
// the line taking characters, datagrams ending and connections dropping in
// between, as the input says.
//
// The input is a script of steps. A step's first byte says what it is: low
// two bits 0 or 1, bytes from the feed, as many as its upper six bits say,
// taken from the input after it (with 1, as gpsd's stream, replies among the
// devices' lines); 2, the line takes four times its upper bits in
// characters; 3, a datagram's end when its top bit is set, else a dropped
// connection. At the end the line takes everything.
//
// What reaches the line must be whole sentences only: a "$" or "!", no other
// start, CR or LF in it, then CR LF, at most 256 bytes before them, each a run
// of the bytes the feed was given. No more wait than there are places for.
// Every sentence the feed completed reached the line or was counted as
// skipped. The framing looks at each byte twice at most.
//
// One feed serves every input (so that its first-time journal lines are
// written once, not once an input); each input starts from an empty feed.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/line/live_feed.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& line) {
  std::fprintf(stderr, "live_feed_fuzz: %s: %zu bytes\n", what, line.size());
  std::abort();
}

// Takes up to n characters (all when n is SIZE_MAX) and checks each line
// that they complete; returns how many did.
std::size_t take(line::live_feed& feed, std::size_t n, std::string& partial,
                 const std::string& fed) {
  std::size_t whole = 0;
  line::line_event e;
  for (std::size_t i = 0; i < n && feed.next(e); ++i) {
    partial.push_back(static_cast<char>(e.value));
    if (e.value != '\n') continue;
    const std::string& s = partial;
    if (s.size() < 3 || (s[0] != '$' && s[0] != '!') || s[s.size() - 2] != '\r')
      fail("not a sentence with CR LF", s);
    if (s.size() > line::live_feed::longest_sentence + 2) fail("longer than a sentence", s);
    const std::string body = s.substr(0, s.size() - 2);
    if (body.find_first_of("\r\n$!", 1) != std::string::npos) fail("two lines in one", s);
    if (fed.find(body) == std::string::npos) fail("not what the feed sent", s);
    partial.clear();
    ++whole;
  }
  return whole;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static line::live_feed feed("fuzz");
  const std::uint64_t sentences = feed.sentences();
  const std::uint64_t skipped = feed.skipped();
  const std::uint64_t taken = feed.bytes_taken();
  const std::uint64_t scanned = feed.scanned();
  std::string fed;
  std::string partial;
  std::size_t got = 0;
  std::size_t at = 0;
  while (at < size) {
    const std::uint8_t step = data[at++];
    const std::size_t amount = step >> 2;
    switch (step & 3) {
      case 0:
      case 1: {
        const std::size_t n = amount < size - at ? amount : size - at;
        feed.take(data + at, n,
                  (step & 3) == 1 ? line::sentence_lexer::replies::gpsd
                                  : line::sentence_lexer::replies::none);
        fed.append(reinterpret_cast<const char*>(data + at), n);
        at += n;
        break;
      }
      case 2:
        got += take(feed, amount * 4, partial, fed);
        break;
      default:
        if (step & 0x80)
          feed.end_line();
        else
          feed.cut();
        break;
    }
    if (feed.waiting() > line::live_feed::most_addresses + line::live_feed::most_encapsulated)
      fail("more wait than there are places", partial);
  }
  // An empty feed for the next input: the open sentence cut, all taken.
  feed.cut();
  got += take(feed, SIZE_MAX, partial, fed);
  if (!partial.empty()) fail("a sentence left unfinished on the line", partial);
  if (feed.sentences() - sentences != got + (feed.skipped() - skipped))
    fail("a sentence unaccounted for", partial);
  if (feed.scanned() - scanned > 2 * (feed.bytes_taken() - taken))
    fail("a byte looked at more than twice", partial);
  return 0;
}
