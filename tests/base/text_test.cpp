#include "base/text.hpp"

#include <gtest/gtest.h>

namespace stowlet::base {
namespace {

TEST(Text, NormalizesCrLfAndLoneCrToLf) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a\r\nb", "a\nb"},
      {"a\rb", "a\nb"},
      {"\r\r\n\n\r", "\n\n\n\n"},  // CR, CR LF, LF, a CR at the very end
      {"\n\r", "\n\n"},            // LF CR is two line breaks, not one
      {"no breaks\t\xC3\xA9", "no breaks\t\xC3\xA9"},
      {"", ""},
  };
  for (const auto& [text, normalized] : cases) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(normalize_newlines(text), normalized);
  }
}

}  // namespace
}  // namespace stowlet::base
