/*
 * Checks that case folding and trimming touch ASCII characters only and leave the bytes of other
 * UTF-8 text alone.
 */
#include "base/ascii.hpp"

#include <gtest/gtest.h>

namespace stowlet::base {
namespace {

TEST(Ascii, ComparesIgnoringAsciiCaseOnly) {
  EXPECT_TRUE(iequals("Content-Type", "content-TYPE"));
  // é against É, which would be equal only under Unicode case folding.
  EXPECT_FALSE(iequals("\xC3\xA9", "\xC3\x89"));
  EXPECT_FALSE(iequals("a", "ab"));
}

TEST(Ascii, TrimsAsciiWhiteSpaceOnly) {
  EXPECT_EQ(trim_ascii("  x y\r\n"), "x y");
  EXPECT_EQ(trim_ascii("\xC2\xA0x"), "\xC2\xA0x");
}

}  // namespace
}  // namespace stowlet::base
