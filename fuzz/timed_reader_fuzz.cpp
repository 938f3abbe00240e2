// The reader of timed recordings on arbitrary files, read whole and cut
// into pieces as the input's first byte says: both must give the same bytes
// and marks, whatever the form the first line makes it. Each mark stands at
// a sentence's start ("$" or "!") within what was given, in order; a timed
// capture, a gpsfake log and a plain one never give more than they were
// given, a Signal K log no more than a line end more a line.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

#include "platform/line/timed_reader.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "timed_reader_fuzz: %s\n", what);
  std::abort();
}

struct result {
  std::string bytes;
  std::deque<line::timed_reader::mark> marks;
  line::timed_reader::form form;
};

result read(const std::uint8_t* data, std::size_t size, std::size_t piece) {
  line::timed_reader::output out;
  line::timed_reader reader(out);
  for (std::size_t at = 0; at < size; at += piece)
    reader.take(data + at, std::min(piece, size - at));
  reader.end();
  return {std::string(out.bytes.begin(), out.bytes.end()), out.marks, reader.shape()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 17;
  const result whole = read(data + 1, size - 1, size);
  const result cut = read(data + 1, size - 1, piece);
  if (whole.bytes != cut.bytes) fail("the bytes depend on the reads' sizes");
  if (whole.form != cut.form) fail("the form depends on the reads' sizes");
  if (whole.marks.size() != cut.marks.size()) fail("the marks depend on the reads' sizes");
  for (std::size_t i = 0; i < whole.marks.size(); i++) {
    const auto& m = whole.marks[i];
    if (m.at != cut.marks[i].at || m.when != cut.marks[i].when)
      fail("a mark depends on the reads' sizes");
    if (m.at >= whole.bytes.size()) fail("a mark beyond the bytes");
    if (i > 0 && m.at <= whole.marks[i - 1].at) fail("marks out of order");
    const char start = whole.bytes[m.at];
    if (start != '$' && start != '!') fail("a mark not at a sentence's start");
  }
  const std::size_t given = size - 1;
  const bool signalk = whole.form == line::timed_reader::form::signalk;
  if (!signalk && whole.bytes.size() > given) fail("more bytes than were given");
  if (signalk && whole.bytes.size() > 2 * given + 2) fail("more than a line end a line");
  return 0;
}
