/*
 * Checks that html_escape replaces five characters and passes tabs and UTF-8 bytes through
 * unchanged.
 */
#include "base/markup.hpp"

#include <gtest/gtest.h>

namespace stowlet::base {
namespace {

TEST(Markup, EscapesExactlyFiveCharacters) {
  EXPECT_EQ(html_escape("a&b<c>d\"e'f\tg\xC3\xA9"), "a&amp;b&lt;c&gt;d&quot;e&apos;f\tg\xC3\xA9");
}

}  // namespace
}  // namespace stowlet::base
