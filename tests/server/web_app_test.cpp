/*
 * Fetches the web app manifest from a running server and follows it to the icons it names. The
 * manifest is compared with the built-in asset and then parsed, so its members are checked as a
 * client would read them. Each icon is requested by the address the manifest gives, and png_size()
 * reads its real dimensions to compare with the declared ones.
 */
#include "server/internal/web_app.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <boost/json/parse.hpp>
#include <fmt/format.h>

#include "server/internal/assets.hpp"
#include "server_fixture.hpp"

namespace stowlet::server {
namespace {

// Width and height from a PNG's IHDR chunk, which the format puts first (PNG, section 5.2),
// or zeros when `bytes` does not start like a PNG.
std::pair<std::uint32_t, std::uint32_t> png_size(std::string_view bytes) {
  constexpr std::string_view SIGNATURE = "\x89PNG\r\n\x1a\n";
  // The 24 bytes are the signature (8), the chunk length (4), the chunk type (4), the width (4)
  // and the height (4). That puts the type at offset 12 and the two numbers at 16 and 20.
  if (bytes.size() < 24 || !bytes.starts_with(SIGNATURE) || bytes.substr(12, 4) != "IHDR") return {0, 0};
  const auto big_endian = [&](std::size_t at) {
    std::uint32_t value = 0;
    // The cast to unsigned char keeps bytes of 0x80 and above from being sign-extended over the
    // higher bits. For example, 00 00 02 00 gives 2 << 8, which is 512.
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
  };
  return {big_endian(16), big_endian(20)};
}

class WebAppTest : public ServerFixture {};

TEST_F(WebAppTest, ServesTheManifestAndEveryIconItNames) {
  start();
  const auto manifest = test::exchange(port(), "GET /manifest.webmanifest HTTP/1.1\r\nHost: test\r\n\r\n");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->status, 200);
  EXPECT_EQ(manifest->header("Content-Type"), "application/manifest+json");
  EXPECT_EQ(manifest->body, assets::WEB_APP_MANIFEST);

  boost::system::error_code error;
  const auto json = boost::json::parse(manifest->body, error);
  ASSERT_FALSE(error) << manifest->body;
  const auto& members = json.as_object();
  EXPECT_EQ(members.at("name"), "stowlet");
  EXPECT_EQ(members.at("short_name"), "stowlet");
  EXPECT_EQ(members.at("display"), "standalone");
  // Relative to the manifest's own address: "/stow" on the service's origin, and under a
  // proxy's path prefix too.
  EXPECT_EQ(members.at("start_url"), "stow");
  const auto& share = members.at("share_target").as_object();
  EXPECT_EQ(share.at("action"), "stow");
  EXPECT_EQ(share.at("method"), "GET");
  EXPECT_EQ(share.at("params"), boost::json::parse(R"({"title":"title","text":"text","url":"url"})"));

  std::vector<std::uint32_t> sizes;
  for (const auto& icon : members.at("icons").as_array()) {
    const std::string src(icon.at("src").as_string());
    SCOPED_TRACE(src);
    const auto response = test::exchange(port(), "GET /" + src + " HTTP/1.1\r\nHost: test\r\n\r\n");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->header("Content-Type"), "image/png");
    EXPECT_EQ(icon.at("type"), "image/png");
    const auto [width, height] = png_size(response->body);
    // Something that is not a PNG measures 0x0 here and so does not match its declared size.
    EXPECT_EQ(icon.at("sizes"), boost::json::value(fmt::format("{}x{}", width, height)));
    EXPECT_EQ(width, height);
    sizes.push_back(width);
    // The whole file, NUL bytes included.
    EXPECT_EQ(response->body, width == 192 ? assets::ICON_192_PNG : assets::ICON_512_PNG);
    // A PNG has a NUL as early as offset 8, in the length of its first chunk, so a body cut at a
    // NUL would hold none.
    EXPECT_NE(response->body.find('\0'), std::string::npos);
  }
  // Also fails on an empty icon list, for which the loop above would check nothing.
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{192, 512}));
}

}  // namespace
}  // namespace stowlet::server
