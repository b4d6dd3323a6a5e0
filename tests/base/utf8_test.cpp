#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace stowlet {
namespace {

TEST(DecodeUtf8, GivesTheCodePointOrTheMaximalSubpart) {
  struct Case {
    int line;
    std::string bytes;
    char32_t code_point;
    std::size_t length;
    bool valid;
  };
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
      {__LINE__, "\xE2\x82", REPLACEMENT_CHARACTER, 2, false},      // truncated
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

}  // namespace
}  // namespace stowlet
