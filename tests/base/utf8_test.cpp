/*
 * Checks the UTF-8 helpers on raw bytes, from decoding a single sequence to handling whole
 * strings. The common rule is that a malformed sequence is taken as its maximal subpart, the
 * longest start that could still have become a character, and that subpart becomes one U+FFFD.
 * Cutting a prefix is the exception: it removes an unfinished sequence at the end and leaves other
 * bad bytes alone.
 */
#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

namespace stowlet::base {
namespace {

TEST(DecodeUtf8, GivesTheCodePointOrTheMaximalSubpart) {
  struct Case {
    int line;
    std::string bytes;
    char32_t code_point;
    std::size_t length;
    // Needed beside the code point, because U+FFFD can also be properly encoded in the input and
    // would then look like a failure.
    bool valid;
  };
  // The length tells how many bytes were used, and bad input still uses at least one, so a loop
  // over the text moves on. In E0 9F 80 the second byte cannot follow E0, so the length is 1; in
  // F0 9F 98 'x' three bytes fit before the 'x', so it is 3 and the 'x' is left for the next call.
  const Case cases[] = {
      {__LINE__, "a", U'a', 1, true},
      {__LINE__, std::string(1, '\0'), 0, 1, true},
      {__LINE__, "\xC2\x80", 0x80, 2, true},
      {__LINE__, "\xDF\xBFz", 0x7FF, 2, true},
      {__LINE__, "\xE0\xA0\x80", 0x800, 3, true},
      {__LINE__, "\xEF\xBF\xBE", 0xFFFE, 3, true},
      {__LINE__, "\xF0\x90\x80\x80", 0x10000, 4, true},
      {__LINE__, "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {__LINE__, "\x80", REPLACEMENT_CHARACTER, 1, false},
      {__LINE__, "\xC1\xBF", REPLACEMENT_CHARACTER, 1, false},      // overlong lead
      {__LINE__, "\xE0\x9F\x80", REPLACEMENT_CHARACTER, 1, false},  // overlong
      {__LINE__, "\xED\xA0\x80", REPLACEMENT_CHARACTER, 1, false},  // surrogate
      {__LINE__, "\xF4\x90\x80\x80", REPLACEMENT_CHARACTER, 1, false},
      {__LINE__, "\xF5\x80", REPLACEMENT_CHARACTER, 1, false},
      {__LINE__, "\xE2\x82", REPLACEMENT_CHARACTER, 2, false},  // truncated
      {__LINE__, "\xF0\x9F\x98x", REPLACEMENT_CHARACTER, 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const Utf8Sequence sequence = decode_utf8(c.bytes);
    EXPECT_EQ(sequence.code_point, c.code_point);
    EXPECT_EQ(sequence.length, c.length);
    EXPECT_EQ(sequence.valid, c.valid);
  }
}

TEST(WholeUtf8Prefix, DropsOnlyASequenceThatTheEndCutsShort) {
  struct Case {
    int line;
    std::string bytes;
    std::string expected;
  };
  // Whether a tail is cut short depends on the length its lead byte announces: E2 82 lacks one
  // byte of three and goes, while E2 82 AC is complete and stays. Text consisting of nothing but
  // an unfinished sequence becomes empty.
  const Case cases[] = {
      {__LINE__, "", ""},
      {__LINE__, "ab", "ab"},
      {__LINE__, "a\xC3\xA9", "a\xC3\xA9"},
      {__LINE__, "a\xC3", "a"},
      {__LINE__, "a\xE2\x82\xAC", "a\xE2\x82\xAC"},
      {__LINE__, "a\xE2\x82", "a"},
      {__LINE__, "a\xE2", "a"},
      {__LINE__, "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {__LINE__, "\xF0\x9F\x98", ""},
      {__LINE__, "x\xF0", "x"},
      // Bytes that are not UTF-8 are no cut sequence and stay.
      {__LINE__, "a\x80", "a\x80"},
      {__LINE__, "a\x80\x80\x80\x80", "a\x80\x80\x80\x80"},
      {__LINE__, "\xFF", "\xFF"},
      {__LINE__, "\xC3\xA9\xA9", "\xC3\xA9\xA9"},
      // The last three bytes are all that can belong to a cut sequence.
      {__LINE__, "\xF0\x80\x80\x80", "\xF0\x80\x80\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(whole_utf8_prefix(c.bytes), c.expected);
  }
  // Valid text cut at every byte ends on a whole character.
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
  // The upper bound is inclusive so that the uncut text is tried too and has to come back whole.
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    SCOPED_TRACE(cut);
    const std::string_view prefix = whole_utf8_prefix(std::string_view(text).substr(0, cut));
    // Offsets at which a character starts or the text ends, from character lengths of 1, 2, 3, 4
    // and 1 bytes. They must be updated along with the text.
    const std::size_t boundaries[] = {0, 1, 3, 6, 10, 11};
    // Picks the largest boundary not above the cut: for cut 5, upper_bound finds 6 and the step
    // back gives 3, dropping two bytes of the three-byte character. The leading 0 guarantees that
    // there is an element to step back to.
    EXPECT_EQ(prefix.size(), *std::prev(std::upper_bound(std::begin(boundaries), std::end(boundaries), cut)));
  }
}

TEST(Utf8, Utf8ValidityAndLossyConversion) {
  struct Case {
    int line;
    std::string bytes;
    bool valid;
    std::string lossy;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  // The number of replacements follows the lengths decode_utf8 gives: the surrogate ED A0 80 fails
  // at its second byte, so its three bytes are replaced one by one, whereas the truncated E2 82 is
  // one subpart and yields a single U+FFFD.
  const std::vector<Case> cases = {
      {__LINE__, "plain", true, "plain"},
      {__LINE__, "\xE2\x82\xAC\xF0\x9F\x98\xBE", true, "\xE2\x82\xAC\xF0\x9F\x98\xBE"},
      {__LINE__, "\xC0\xAF", false, fffd + fffd},                        // overlong
      {__LINE__, "\xED\xA0\x80", false, fffd + fffd + fffd},             // surrogate
      {__LINE__, "\xF4\x90\x80\x80", false, fffd + fffd + fffd + fffd},  // above U+10FFFF
      {__LINE__, "a\xE2\x82", false, "a" + fffd},                        // truncated: one maximal subpart
      {__LINE__, "\xE2\x82x", false, fffd + "x"},
      {__LINE__, "\xFF", false, fffd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    EXPECT_EQ(lossy_utf8(c.bytes), c.lossy);
  }
}

TEST(Utf8, TrimsUnicodeWhiteSpace) {
  // Mixes one-, two- and three-byte spaces at both ends, so trimming has to step by whole
  // characters, backwards as well.
  EXPECT_EQ(trim_unicode_white_space("\xC2\xA0 \t\nShared\xE3\x80\x80\xE2\x80\xA8"), "Shared");
  EXPECT_EQ(trim_unicode_white_space(" a b "), "a b");
  // Text made up of white space alone, including U+0085, trims to an empty string.
  EXPECT_EQ(trim_unicode_white_space(" \xC2\x85 "), "");
  EXPECT_EQ(trim_unicode_white_space("\xE2\x80\x8B"
                                     "x"),
            "\xE2\x80\x8B"
            "x");  // ZWSP is not White_Space
}

}  // namespace
}  // namespace stowlet::base
