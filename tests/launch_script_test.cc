/*
 * Checks the in-place launch script rewrite and the two text operations tested beside it, a search
 * and an overwrite, both counting positions from 1. Tables of hand-worked cases come first; each
 * test runs its call inside FailureOf, which turns a raised failure into an optional code, so that
 * success and failure are compared the same way and the text can still be examined afterwards.
 * Then random texts from a seeded generator go both to the real functions and to plain reference
 * versions, and any disagreement in result, text or failure is reported. A change of behaviour
 * therefore has to be made in the tables and in the references alike.
 */
#include "prep/launch_script.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "services/byte_string.h"
#include "services/failure.h"
#include "support/case_name.h"
#include "support/demo_texts.h"
#include "support/expect_failure.h"

namespace demoprep {
namespace {

using case_rows::PrintTo;

using namespace std::string_literals;

// Printable form of a text for failure messages: control bytes as \xNN.
std::string Shown(std::string_view bytes) {
  std::string shown;
  // The bytes are taken as unsigned char so that one of 0x80 or more cannot give a negative index
  // into kHex. Byte 0x1a, for instance, takes digits 1 and 10 and is shown as \x1a.
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f) {
      shown += static_cast<char>(c);
    } else {
      static const char kHex[] = "0123456789abcdef";
      shown += "\\x";
      shown += kHex[c >> 4];
      shown += kHex[c & 15];
    }
  }
  return shown;
}

// ---------------------------------------------------------------------------
// RewriteLaunchScript

struct RewriteCase {
  const char* name;
  std::string text;
  std::string expected;  // the text afterwards, also when it fails
  bool fails = false;    // raises 5 "Illegal function call"
};

// Built by a function because the expected texts are put together from the shared message
// constants. They rely on the closing message and its replacement being equally long, since the
// test demands an unchanged length.
std::vector<RewriteCase> RewriteCases() {
  const std::string tail = "\r\necho " + kClosingMessage + "\r\n";
  const std::string swapped = "\r\necho " + kMessageReplacement + "\r\n";
  std::string longest(ByteString::kMaxLength, '.');
  longest.replace(0, kClosingMessage.size(), kClosingMessage);
  // The last six bytes are the final place a stem fits. In a text of 32,767 bytes it starts at
  // position 32,762, and the position six further on, 32,768, no longer fits in std::int16_t.
  longest.replace(longest.size() - 6, 6, "w=demo");
  std::string longestAfter = longest;
  longestAfter.replace(0, kMessageReplacement.size(), kMessageReplacement);
  longestAfter.replace(longestAfter.size() - 6, 6, "w=zizi");
  // Together the rows fix the order of the work: stems turn first, then one message, which is
  // looked for from the start of the text and not from the last stem. Without a stem nothing
  // changes, even if the message is there; with stems but no message the call fails and the stems
  // stay turned.
  return {
      {"TwoSeparateStems", "x w=demo y w=demo z" + tail,
       "x w=zizi y w=zizi z" + swapped},
      // Both occurrences turn; no other byte changes.
      {"AdjacentStems", "w=demow=demo" + tail, "w=ziziw=zizi" + swapped},
      {"StemFollowedByDigit", "w=demo1" + tail, "w=zizi1" + swapped},
      {"StemInsideWord", "xw=demox" + tail, "xw=zizix" + swapped},
      {"UpperCaseStemIsNotAStem", "W=DEMO w=demo" + tail,
       "W=DEMO w=zizi" + swapped},
      {"NearMissIsNotAStem", "w=dem w=demo" + tail, "w=dem w=zizi" + swapped},
      {"MessageRightAfterStem", "w=demo" + kClosingMessage,
       "w=zizi" + kMessageReplacement},
      {"OnlyFirstOfTwoMessages", "w=demo" + kClosingMessage + kClosingMessage,
       "w=zizi" + kMessageReplacement + kClosingMessage},
      {"MessageBeforeStemAtVeryEnd", kClosingMessage + " w=demo",
       kMessageReplacement + " w=zizi"},
      {"ZeroAndEndOfFileBytesAreOrdinary",
       "\x1a w=demo\0w=demo\x1a"s + kClosingMessage + "\0\x1aw=demo\x1a"s,
       "\x1a w=zizi\0w=zizi\x1a"s + kMessageReplacement + "\0\x1aw=zizi\x1a"s},
      {"StemsFarApart",
       "w=demo" + std::string(300, '-') + "w=demo" + std::string(5000, ' ') +
           kClosingMessage,
       "w=zizi" + std::string(300, '-') + "w=zizi" + std::string(5000, ' ') +
           kMessageReplacement},
      {"LongestTextStemAtLastPosition", longest, longestAfter},
      {"EmptyTextFails", "", "", true},
      {"NoStemWithMessageFailsUnchanged", "run w=dem W=DEMO" + tail,
       "run w=dem W=DEMO" + tail, true},
      {"StemWithoutMessageFailsAfterTurningStems",
       "w=demo\r\nw=demo\r\necho Thank you for viewing the ZANTROVE "
       "demonstration\r\n",
       "w=zizi\r\nw=zizi\r\necho Thank you for viewing the ZANTROVE "
       "demonstration\r\n",
       true},
  };
}

class RewriteLaunchScriptTest : public testing::TestWithParam<RewriteCase> {};

TEST_P(RewriteLaunchScriptTest, RewritesInPlaceKeepingTheLength) {
  const RewriteCase& c = GetParam();
  ByteString text(c.text);
  // The rewrite works on `text` itself, so after a failure it still holds whatever had been
  // changed by then, and the checks below apply to both outcomes.
  const auto failure = FailureOf([&] { RewriteLaunchScript(text); });
  if (c.fails) {
    EXPECT_EQ(failure, kIllegalFunctionCall);
  } else {
    EXPECT_EQ(failure, std::nullopt);
  }
  EXPECT_EQ(text.size(), c.text.size());
  EXPECT_EQ(Shown(text.view()), Shown(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, RewriteLaunchScriptTest,
                         testing::ValuesIn(RewriteCases()), CaseName());

// ---------------------------------------------------------------------------
// FindFrom

struct FindCase {
  const char* name;
  // Counted from 1. The type is signed, so zero and negative starts can be passed, and they must
  // fail instead of finding nothing.
  std::int16_t start;
  std::string text;
  std::string pattern;
  // A value of 0 means that nothing was found, which is a normal result and not a failure.
  std::optional<std::int16_t> expected;  // nullopt: raises 5
};

std::vector<FindCase> FindCases() {
  // The pattern "bc" fills the last two bytes, at positions 32,766 and 32,767, so a hit lies at
  // the very top of the std::int16_t range.
  std::string longest(ByteString::kMaxLength, 'a');
  longest.replace(longest.size() - 2, 2, "bc");
  // A bad start fails even on an empty text, so it is judged first. An empty pattern matches at
  // the start itself, but only while that is a byte of the text: start 3 in "abc" gives 3, start 4
  // gives 0. Some literals are written in two parts because a hex escape takes in every hex digit
  // after it: "\x1a" directly followed by c would be read as one escape.
  return {
      {"StartZeroFails", 0, "abcdef", "b", std::nullopt},
      {"NegativeStartFails", -1, "abcdef", "b", std::nullopt},
      {"MostNegativeStartFails", -32768, "abcdef", "", std::nullopt},
      {"StartZeroFailsOnEmptyText", 0, "", "", std::nullopt},
      {"FirstOccurrence", 1, "abcabc", "bc", 2},
      {"OccurrenceAtStart", 2, "abcabc", "bc", 2},
      {"OccurrenceAfterStart", 3, "abcabc", "bc", 5},
      {"TwoBytesInSixAtStartFive", 5, "abcdef", "ef", 5},
      {"TwoBytesInSixAtStartSix", 6, "abcdef", "ef", 0},
      {"StartBeyondText", 100, "abcdef", "ef", 0},
      {"NoOccurrence", 1, "abcdef", "fe", 0},
      {"PatternLongerThanText", 1, "ab", "abc", 0},
      {"WholeText", 1, "abc", "abc", 1},
      {"EmptyPatternGivesStart", 2, "abc", "", 2},
      {"EmptyPatternAtLastByte", 3, "abc", "", 3},
      {"EmptyPatternBeyondText", 4, "abc", "", 0},
      {"EmptyTextEmptyPattern", 1, "", "", 0},
      {"EmptyText", 1, "", "a", 0},
      {"NoCaseFolding", 1, "W=DEMO w=Demo", "w=demo", 0},
      {"ZeroAndEndOfFileBytes", 1, "a\0b\x1a"s + "c\0d"s, "c\0d"s, 5},
      {"EndOfFileByteDoesNotEndTheSearch", 1,
       "\x1a\x1a"
       "ab",
       "ab", 3},
      {"FirstAndLastByteMatchOnly", 1, "axb axxb", "axxb", 5},
      {"FarAfterStart", 2, "ab" + std::string(1000, '.') + "ab", "ab", 1003},
      {"ManyFirstBytesBeforeMatch", 1, std::string(100, 'a') + "b", "ab", 100},
      {"LastPositionOfLongestText", 1, longest, "bc", 32766},
      {"LastByteOfLongestText", 32767, longest, "c", 32767},
  };
}

class FindFromTest : public testing::TestWithParam<FindCase> {};

TEST_P(FindFromTest, GivesFirstPositionAtOrAfterStart) {
  const FindCase& c = GetParam();
  const ByteString text(c.text);
  const ByteString pattern(c.pattern);
  // No row expects a negative position, so a result that was never assigned cannot pass for a
  // right one.
  std::int16_t result = -1;
  const auto failure =
      FailureOf([&] { result = FindFrom(c.start, text, pattern.view()); });
  if (c.expected) {
    EXPECT_EQ(failure, std::nullopt);
    EXPECT_EQ(result, *c.expected);
  } else {
    EXPECT_EQ(failure, kIllegalFunctionCall);
  }
  EXPECT_EQ(text.view(), c.text);
  EXPECT_EQ(pattern.view(), c.pattern);
}

INSTANTIATE_TEST_SUITE_P(Cases, FindFromTest, testing::ValuesIn(FindCases()),
                         CaseName());

// ---------------------------------------------------------------------------
// OverlayAt

struct OverlayCase {
  const char* name;
  std::string text;
  // Counted from 1; valid from 1 up to the length of the text, so an empty text has no valid
  // position.
  std::int16_t position;
  std::string replacement;
  std::optional<std::string> expected;  // nullopt: raises 5, text unchanged
};

std::vector<OverlayCase> OverlayCases() {
  // A replacement that is too long is cut at the end of the text and does not lengthen it: "WXYZ"
  // at position 4 of "abcdef" has room for three bytes and gives "abcWXY". Position 7, just past
  // the end, fails even so.
  return {
      {"AtFirstPosition", "abcdef", 1, "XY", "XYcdef"},
      {"InTheMiddle", "abcdef", 3, "XY", "abXYef"},
      {"LastPositionTakesOneByte", "abcdef", 6, "XYZ", "abcdeX"},
      {"ReplacementLongerThanRest", "abcdef", 4, "WXYZ", "abcWXY"},
      {"ReplacementFillsRestExactly", "abcdef", 4, "XYZ", "abcXYZ"},
      {"EmptyReplacementChangesNothing", "abcdef", 2, "", "abcdef"},
      {"OrdinaryBytes", "a\0c"s, 2, "\x1a\0"s, "a\x1a\0"s},
      {"LastPositionPlusOneFails", "abcdef", 7, "X", std::nullopt},
      {"EmptyTextFails", "", 1, "X", std::nullopt},
      {"PositionZeroFails", "abcdef", 0, "X", std::nullopt},
      {"NegativePositionFails", "abcdef", -1, "X", std::nullopt},
  };
}

class OverlayAtTest : public testing::TestWithParam<OverlayCase> {};

TEST_P(OverlayAtTest, OverwritesWithinTheText) {
  const OverlayCase& c = GetParam();
  ByteString text(c.text);
  const ByteString replacement(c.replacement);
  const auto failure =
      FailureOf([&] { OverlayAt(text, c.position, replacement); });
  if (c.expected) {
    EXPECT_EQ(failure, std::nullopt);
    EXPECT_EQ(Shown(text.view()), Shown(*c.expected));
  } else {
    EXPECT_EQ(failure, kIllegalFunctionCall);
    // The position has to be judged before any byte is written, or a failed call would leave a
    // partly changed text.
    EXPECT_EQ(text.view(), c.text);
  }
  EXPECT_EQ(text.size(), c.text.size());
  EXPECT_EQ(replacement.view(), c.replacement);
}

INSTANTIATE_TEST_SUITE_P(Cases, OverlayAtTest,
                         testing::ValuesIn(OverlayCases()), CaseName());

// ---------------------------------------------------------------------------
// Random texts against plain references

struct Outcome {
  // The text as the rewrite leaves it, on failure too, since stems may have turned before the
  // message was missed.
  std::string text;
  std::optional<std::uint16_t> failure;
};

// What the rewrite must do, written as directly as possible: turn every
// "w=demo", then the first closing message.
Outcome ReferenceRewrite(const std::string& original) {
  std::string text = original;
  bool turned = false;
  // The sum on the left keeps texts shorter than six bytes out of the loop; size() - 6 would wrap
  // around for them. Going on by one byte after a replacement is harmless, as "w=zizi" has no
  // second w where a new stem could begin.
  for (std::size_t i = 0; i + 6 <= text.size(); ++i) {
    if (text.compare(i, 6, "w=demo") == 0) {
      text.replace(i, 6, "w=zizi");
      turned = true;
    }
  }
  if (!turned) return {original, kIllegalFunctionCall};
  const std::size_t message = text.find(kClosingMessage);
  // Returns the text with its stems turned and not the original, matching the table row for a stem
  // without a message.
  if (message == std::string::npos) return {text, kIllegalFunctionCall};
  text.replace(message, kClosingMessage.size(), kMessageReplacement);
  return {text, std::nullopt};
}

// FindFrom by trying every position in turn.
std::optional<std::int16_t> ReferenceFind(int start, const std::string& text,
                                          const std::string& pattern) {
  // The order of these checks matters: a start below 1 fails even when the text is empty.
  if (start < 1) return std::nullopt;
  if (text.empty()) return 0;
  if (pattern.empty())
    return start <= static_cast<int>(text.size()) ? start : 0;
  // `at` counts from 1, so the pattern's last byte lies at `at` + size - 1. For "ef" in "abcdef",
  // start 5 gives 6, which fits and matches; start 6 gives 7, so the loop never runs and the
  // answer is 0. The sums are made in int, where they cannot overflow for these lengths.
  for (int at = start; at + static_cast<int>(pattern.size()) - 1 <=
                       static_cast<int>(text.size());
       ++at) {
    if (text.substr(static_cast<std::size_t>(at) - 1, pattern.size()) ==
        pattern) {
      return static_cast<std::int16_t>(at);
    }
  }
  return 0;
}

// All draws come from one generator, so a fixed seed repeats the same texts and a reported text
// number can be found again. Adding or reordering draws changes all texts after that point.
class RandomTexts {
 public:
  explicit RandomTexts(std::uint32_t seed) : random_(seed) {}

  // Gives 0 to n - 1; n must not be 0.
  std::uint32_t Below(std::uint32_t n) { return random_() % n; }

  // A launch-script-like text: stems, near misses, messages, cut messages,
  // 0x00, 0x1A and other bytes, now and then padded to a long text.
  std::string Script() {
    // "w=demo" is listed twice to be drawn twice as often. Fragments can also join up across
    // pieces: "w" followed by "=demo" makes a real stem. The zero byte needs the s suffix, without
    // which the literal would give an empty string.
    static const std::vector<std::string> kPieces = {
        "w=demo",
        "w=demo",
        "w=dem",
        "W=demo",
        "w=Demo",
        "=demo",
        "w=zizi",
        "w=demow=demo",
        "ww=demo",
        kClosingMessage,
        kMessageReplacement,
        "\r\n",
        " ",
        "\0"s,
        "\x1a",
        "w",
        "=",
        "T",
        "!",
    };
    std::string text;
    const std::uint32_t pieces = Below(24);
    for (std::uint32_t i = 0; i < pieces; ++i) {
      // A quarter of the draws add one arbitrary byte, a quarter a cut message, and half a piece
      // from the list.
      switch (Below(4)) {
        case 0:
          text += static_cast<char>(Below(256));
          break;
        case 1:
          // Below() stays under the full size, so the message is always cut by at least one byte
          // and may be empty.
          text += kClosingMessage.substr(
              0, Below(static_cast<std::uint32_t>(kClosingMessage.size())));
          break;
        default:
          text += kPieces[Below(static_cast<std::uint32_t>(kPieces.size()))];
          break;
      }
      // With 11.5 pieces on average, about one script in 170 gets such padding, enough to reach
      // long texts without slowing down the whole run.
      if (Below(2000) == 0) {
        text.append(Below(ByteString::kMaxLength - 2000),
                    static_cast<char>(Below(256)));
      }
    }
    // About half the scripts hold a whole closing message somewhere.
    if (Below(2) == 0)
      text.insert(Below(static_cast<std::uint32_t>(text.size()) + 1),
                  kClosingMessage);
    // Padding and the inserted message can take the text past the longest ByteString. The cut may
    // remove part of the message, which does no harm, because the reference is given the same cut
    // text.
    if (text.size() > ByteString::kMaxLength)
      text.resize(ByteString::kMaxLength);
    return text;
  }

  // A short text and pattern over a few byte values, so that matches, near
  // matches and every edge of the start are common.
  std::string Small(std::uint32_t longest) {
    static const char kBytes[] = {'a', 'b', '\0', '\x1a'};
    std::string text(Below(longest + 1), ' ');
    // One byte in eight is drawn from all four values and the rest from a and b, so zero and 0x1A
    // together make up about one byte in sixteen.
    for (char& c : text) c = kBytes[Below(Below(8) == 0 ? 4 : 2)];
    return text;
  }

 private:
  std::mt19937 random_;
};

TEST(LaunchScriptPropertyTest, RewriteAgreesWithReferenceOnRandomScripts) {
  RandomTexts random(20240611);
  constexpr int kTexts = 100000;
  int failed = 0;
  for (int i = 0; i < kTexts; ++i) {
    const std::string original = random.Script();
    const Outcome expected = ReferenceRewrite(original);
    ByteString text(original);
    const auto failure = FailureOf([&] { RewriteLaunchScript(text); });
    // The length is checked on its own, and a difference ends the test at once; mismatched
    // contents are collected instead.
    ASSERT_EQ(text.size(), original.size()) << "text " << i;
    if (failure != expected.failure || text.view() != expected.text) {
      ADD_FAILURE() << "text " << i << ": " << Shown(original) << "\n got "
                    << Shown(text.view()) << "\n want " << Shown(expected.text);
      // Stops after five mismatches, so that one broken rule does not print thousands of scripts.
      if (++failed == 5) return;
    }
  }
}

TEST(LaunchScriptPropertyTest, FindFromAgreesWithReferenceOnRandomTexts) {
  RandomTexts random(7);
  constexpr int kSearches = 100000;
  int failed = 0;
  for (int i = 0; i < kSearches; ++i) {
    const std::string text = random.Small(60);
    const std::string pattern = random.Small(4);
    // Runs from -3 to 66 while texts have at most 60 bytes, so failing starts and starts beyond
    // the end both occur.
    const int start = static_cast<int>(random.Below(70)) - 3;
    const auto expected = ReferenceFind(start, text, pattern);
    std::int16_t result = -1;
    const auto failure = FailureOf([&] {
      result =
          FindFrom(static_cast<std::int16_t>(start), ByteString(text), pattern);
    });
    // Where the reference gives a position, 0 included, the call must succeed with that same
    // value; where it gives none, the call must fail with exactly this code, and `result` is not
    // looked at.
    const bool same = expected ? (!failure && result == *expected)
                               : failure == kIllegalFunctionCall;
    if (!same) {
      ADD_FAILURE() << "FindFrom(" << start << ", \"" << Shown(text) << "\", \""
                    << Shown(pattern) << "\") gave "
                    << (failure ? "failure" : std::to_string(result));
      if (++failed == 5) return;
    }
  }
}

}  // namespace
}  // namespace demoprep
