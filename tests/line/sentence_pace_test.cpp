// What the pace guesses of the sentence being received: the rest of it by its
// address's last lengths, the next one by the address that came after the
// last, nothing before a sentence was whole, over a line too long, or once
// the line was found quiet.
#include "platform/line/sentence_pace.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>

namespace {

using line::sentence_pace;

// Lengths with the line end: 18, 22 and 34.
const std::string hdm = "$IIHDM,293.0,M*2A\n";
const std::string hdg = "$IIHDG,293.0,,,1,E*35\n";
const std::string dbt = "$IIDBT,103.7,f,31.62,M,17.28,F*1E\n";

std::optional<std::size_t> after(const std::string& received) {
  sentence_pace pace;
  for (char c : received) pace.take(static_cast<std::uint8_t>(c));
  return pace.to_come();
}

TEST(SentencePace, GuessesTheRestOfASentenceFromTheSentencesBefore) {
  struct {
    const char* legend;
    std::string received;
    std::optional<std::size_t> to_come;
  } cases[] = {
      {"nothing seen whole yet", "$IIHDM,29", std::nullopt},
      {"garbage and no sentence", "noise\n", std::nullopt},
      {"between sentences, one seen: as long as it", hdm, 18},
      {"its address not in yet: as the last", hdm + "$II", 15},
      {"its address known: as that address last was", hdg + hdm + hdg + "$IIHDM,", 11},
      {"the next by the address after the last", hdg + hdm + hdg, 18},
      {"an address not seen before: as the shortest seen", hdm + dbt + hdg + "$IIXXX,", 18 - 7},
      {"the longer of an address's last two lengths", hdm + dbt + "$IIDBT,1.7,f*00\n" + "$IIDBT,",
       34 - 7},
      {"longer than it was: nothing more to wait for", hdm + "$IIHDM,293.0,M,,,,,,*2A", 0},
      {"a start cuts a sentence short", hdm + "$IIHDM,293.0$IIH", 14},
      {"a line too long to guess at", hdm + "$IIHDM," + std::string(300, 'x'), std::nullopt},
      {"after a line too long, as the last whole one", hdm + "$" + std::string(300, 'x') + "\n$",
       17},
      {"a short line ending in its address is not learnt", "$IIH\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(after(c.received), c.to_come) << c.legend;
}

TEST(SentencePace, AQuietLineExpectsNothingUntilACharacterComes) {
  sentence_pace pace;
  for (char c : hdm + "$IIHDM,2") pace.take(static_cast<std::uint8_t>(c));
  ASSERT_EQ(pace.to_come(), 10u);
  pace.quiet();
  EXPECT_EQ(pace.to_come(), std::nullopt) << "a timer for a line that has gone quiet";
  pace.take('9');
  EXPECT_EQ(pace.to_come(), 9u) << "the sentence goes on where it was";
}

TEST(SentencePace, MoreAddressesThanItKeepsTakeThePlaceOfTheOldest) {
  sentence_pace pace;
  auto take = [&](const std::string& s) {
    for (char c : s) pace.take(static_cast<std::uint8_t>(c));
  };
  take(dbt);
  // As many more addresses as it keeps, each 13 long: the first is gone.
  for (std::size_t i = 0; i < sentence_pace::addresses; ++i)
    take("$II" + std::string(1, static_cast<char>('A' + i % 26)) + static_cast<char>('a' + i / 26) +
         "Q,12*00\n");
  take("$IIDBT,");
  EXPECT_EQ(pace.to_come(), 13u - 7) << "a forgotten address is guessed as the shortest";
  take("103.7,f,31.62,M,17.28,F*1E\n$IIDBT,");
  EXPECT_EQ(pace.to_come(), 34u - 7) << "the address learnt again";
}

}  // namespace
