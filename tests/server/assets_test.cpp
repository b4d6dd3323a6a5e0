// The pages and the logo embedded in the library: the parts the server fills in or relies on.
#include "server/internal/assets.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string_view>

namespace stowlet::server {
namespace {

TEST(Assets, LogoAndPagesHaveTheirRequiredParts) {
  const std::string_view logo = assets::LOGO_SVG;
  EXPECT_TRUE(logo.starts_with(
      R"(<svg fill="none" xmlns="http://www.w3.org/2000/svg" width="100" height="100" viewBox="0 0 48 48">)"));
  EXPECT_TRUE(logo.ends_with("</svg>"));
  const auto count = [](std::string_view text, std::string_view part) {
    std::size_t found = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++found;
    return found;
  };
  EXPECT_EQ(count(logo, "<path "), 8u);
  EXPECT_EQ(count(logo, "<rect "), 1u);
  EXPECT_EQ(count(logo, "<circle "), 1u);
  EXPECT_EQ(count(logo, "<"), 11u + 1u);  // the ten shapes, the svg element and its end tag
  EXPECT_GT(count(logo, "#F5844E"), 0u);

  EXPECT_EQ(count(assets::INDEX_HTML, "\n{{logo}}\n"), 1u);
  EXPECT_EQ(count(assets::INDEX_HTML, "<code>{{feed}}</code>"), 1u);
  EXPECT_NE(assets::NOT_FOUND_HTML.find("<p>\xF0\x9F\x98\xBE Meow. This page could not be found.</p>"),
            std::string_view::npos);
  EXPECT_NE(assets::ERROR_HTML.find("<p>\xF0\x9F\x98\xBF Dangit something went wrong.</p>"), std::string_view::npos);
  for (const auto page : {assets::INDEX_HTML, assets::NOT_FOUND_HTML, assets::ERROR_HTML}) {
    EXPECT_TRUE(page.ends_with("</html>\n"));
  }
}

}  // namespace
}  // namespace stowlet::server
