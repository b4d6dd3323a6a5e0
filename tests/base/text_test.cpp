#include "base/text.hpp"

#include <gtest/gtest.h>

namespace stowlet {
namespace {

TEST(Text, EscapesExactlyFiveCharacters) {
  EXPECT_EQ(html_escape("a&b<c>d\"e'f\tg\xC3\xA9"), "a&amp;b&lt;c&gt;d&quot;e&apos;f\tg\xC3\xA9");
}

TEST(Text, Utf8ValidityAndLossyConversion) {
  struct Case {
    int line;
    std::string bytes;
    bool valid;
    std::string lossy;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {__LINE__, "plain", true, "plain"},
      {__LINE__, "\xE2\x82\xAC\xF0\x9F\x98\xBE", true, "\xE2\x82\xAC\xF0\x9F\x98\xBE"},
      {__LINE__, "\xC0\xAF", false, fffd + fffd},             // overlong
      {__LINE__, "\xED\xA0\x80", false, fffd + fffd + fffd},  // surrogate
      {__LINE__, "\xF4\x90\x80\x80", false, fffd + fffd + fffd + fffd},  // above U+10FFFF
      {__LINE__, "a\xE2\x82", false, "a" + fffd},             // truncated: one maximal subpart
      {__LINE__, "\xE2\x82x", false, fffd + "x"},
      {__LINE__, "\xFF", false, fffd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    EXPECT_EQ(lossy_utf8(c.bytes), c.lossy);
  }
}

TEST(Text, NormalizesCrLfAndLoneCrToLf) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a\r\nb", "a\nb"},
      {"a\rb", "a\nb"},
      {"\r\r\n\n\r", "\n\n\n\n"},  // CR, CR LF, LF, a CR at the very end
      {"\n\r", "\n\n"},             // LF CR is two line breaks, not one
      {"no breaks\t\xC3\xA9", "no breaks\t\xC3\xA9"},
      {"", ""},
  };
  for (const auto& [text, normalized] : cases) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(normalize_newlines(text), normalized);
  }
}

TEST(Text, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_unicode_white_space("\xC2\xA0 \t\nShared\xE3\x80\x80\xE2\x80\xA8"), "Shared");
  EXPECT_EQ(trim_unicode_white_space(" a b "), "a b");
  EXPECT_EQ(trim_unicode_white_space(" \xC2\x85 "), "");
  EXPECT_EQ(trim_unicode_white_space("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");  // ZWSP is not White_Space
  EXPECT_EQ(trim_ascii("  x y\r\n"), "x y");
}

TEST(Text, ComparesIgnoringAsciiCaseOnly) {
  EXPECT_TRUE(iequals("Content-Type", "content-TYPE"));
  EXPECT_FALSE(iequals("\xC3\xA9", "\xC3\x89"));
  EXPECT_FALSE(iequals("a", "ab"));
}

}  // namespace
}  // namespace stowlet
