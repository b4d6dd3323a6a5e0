#include "server/stow_page.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <optional>
#include <string>
#include <vector>

#include "server/assets.hpp"
#include "server_fixture.hpp"

namespace stowlet::server {
namespace {

using Names = std::vector<std::string>;

// The Content-Security-Policy source that allows exactly this inline text.
std::string csp_hash(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  unsigned char encoded[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded)) + "'";
}

// The text between the first `open` and the next `close`, or nothing.
std::optional<std::string> between(const std::string& page, std::string_view open, std::string_view close) {
  const auto start = page.find(open);
  if (start == std::string::npos) return std::nullopt;
  const auto end = page.find(close, start + open.size());
  if (end == std::string::npos) return std::nullopt;
  return page.substr(start + open.size(), end - start - open.size());
}

class StowPageTest : public ServerFixture {};

TEST_F(StowPageTest, IsServedWithItsOwnStrictPolicyUncachedAndWithoutReferrer) {
  start();
  const auto response = test::exchange(port(), "GET /stow HTTP/1.1\r\nHost: example.org\r\n\r\n");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(response->header_names(), (Names{"Server", "Date", "Content-Type", "Content-Security-Policy",
                                             "Cache-Control", "Referrer-Policy", "Content-Length"}));
  EXPECT_EQ(response->header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(response->header("Cache-Control"), "no-store");
  EXPECT_EQ(response->header("Referrer-Policy"), "no-referrer");

  // The browser runs the inline script and applies the inline style only when the policy
  // names the hash of their exact text.
  const std::string& page = response->body;
  const auto script = between(page, "<script>", "</script>");
  const auto style = between(page, "<style>", "</style>");
  ASSERT_TRUE(script && style);
  EXPECT_NE(script->find(assets::STOW_JS), std::string::npos);
  EXPECT_NE(style->find(assets::STOW_CSS), std::string::npos);
  EXPECT_EQ(response->header("Content-Security-Policy"),
            "default-src 'none'; script-src " + csp_hash(*script) + "; style-src " + csp_hash(*style) +
                "; connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
  EXPECT_EQ(page.find("{{"), std::string::npos);
}

TEST(StowPage, IsSelfContained) {
  const auto response = handle_stow();
  const std::string& page = std::get<std::string>(response.body);
  // One script, one style, and no reference to anything outside the page but the icon that
  // keeps the browser from asking for /favicon.ico.
  for (const std::string_view part : {"<script", "<style", "href="}) {
    SCOPED_TRACE(part);
    std::size_t found = 0;
    for (auto at = page.find(part); at != std::string::npos; at = page.find(part, at + 1)) ++found;
    EXPECT_EQ(found, 1u);
  }
  EXPECT_NE(page.find(R"(<link rel="icon" href="data:,">)"), std::string::npos);
  for (const std::string_view part : {"src=", "@import", "url(", "http:", "https:"}) {
    SCOPED_TRACE(part);
    EXPECT_EQ(page.find(part), std::string::npos);
  }
}

}  // namespace
}  // namespace stowlet::server
