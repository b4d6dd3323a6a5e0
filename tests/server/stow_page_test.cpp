#include "server/internal/stow_page.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "server/internal/assets.hpp"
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
  // Over 32 KiB, so chunked.
  EXPECT_EQ(response->header_names(), (Names{"Server", "Date", "Content-Type", "Content-Security-Policy",
                                             "Cache-Control", "Referrer-Policy", "Transfer-Encoding"}));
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
  // The reading view's frame takes its style from the template, as text.
  const auto reader_style = between(page, R"(<template id="reader-style">)", "</template>");
  ASSERT_TRUE(reader_style);
  EXPECT_EQ(*reader_style, assets::READER_CSS);
  EXPECT_EQ(reader_style->find_first_of("<&"), std::string::npos);
  EXPECT_EQ(response->header("Content-Security-Policy"),
            "default-src 'none'; script-src 'self' " + csp_hash(*script) + "; style-src " + csp_hash(*style) + " " +
                csp_hash(*reader_style) +
                "; img-src 'self' https: http: data:; manifest-src 'self'; connect-src 'self'; base-uri 'none'; "
                "form-action 'none'; frame-ancestors 'none'");
  EXPECT_EQ(page.find("{{"), std::string::npos);
  // The QR code library it loads is pinned by its digest.
  const std::string hash = csp_hash(assets::QRCODE_JS);
  EXPECT_NE(page.find(fmt::format(R"(data-qrcode="{}")", hash.substr(1, hash.size() - 2))), std::string::npos);
}

TEST_F(StowPageTest, ServesTheQrCodeLibraryItLoads) {
  start();
  const auto response = test::exchange(port(), "GET /qrcode.js HTTP/1.1\r\nHost: example.org\r\n\r\n");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(response->header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(response->body, assets::QRCODE_JS);
  EXPECT_EQ(assets::QRCODE_JS_CSP_HASH, csp_hash(assets::QRCODE_JS));
  // The vendored file keeps its licence notice.
  EXPECT_NE(response->body.find("Licensed under the MIT license"), std::string::npos);
}

std::size_t count(const std::string& text, std::string_view part) {
  std::size_t found = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

TEST(StowPage, IsSelfContained) {
  http::Request request;
  const auto response = handle_stow(request);
  const std::string& page = std::get<std::string>(response.body);
  // One script, one style (the script writes the other, of the reading view's frame, from the
  // template), and no reference to anything but the manifest and the icon, both beside the page
  // on its own origin (relative, so that a path prefix stays).
  EXPECT_EQ(count(page, "<script"), 1u);
  EXPECT_EQ(count(page, "<style"), 1u + count(std::string(assets::STOW_JS), "<style"));
  EXPECT_EQ(count(page, "href="), 2u);
  EXPECT_NE(page.find(R"(<link rel="manifest" href="manifest.webmanifest">)"), std::string::npos);
  EXPECT_NE(page.find(R"(<link rel="icon" href="icon-192.png" type="image/png">)"), std::string::npos);
  for (const std::string_view part : {"src=", "@import", "url("}) {
    SCOPED_TRACE(part);
    EXPECT_EQ(page.find(part), std::string::npos);
  }
  EXPECT_FALSE(std::regex_search(page, std::regex(R"(https?://[a-z0-9])", std::regex::icase)));
  // The one script it loads comes from beside it.
  EXPECT_NE(page.find("script.src = 'qrcode.js';"), std::string::npos);
  // No inline event handler: the policy would block it, and the page must not need one.
  EXPECT_FALSE(std::regex_search(page, std::regex(R"(<[^>]*\son[a-z]+\s*=)", std::regex::icase)));
}

TEST_F(StowPageTest, TakesSharesInTheQueryAndAddsAtOnceOnlyForVisitsTheBrowserOrThisOriginStarted) {
  start();
  struct Case {
    int line;
    std::string target;
    std::string header;
    std::string_view shares;  // the page's data-shares, or empty for the not-found page
  };
  const Case cases[] = {
      {__LINE__, "/stow?title=A&text=B&url=https%3A%2F%2Fexample.org%2F", "Sec-Fetch-Site: none\r\n", "add"},
      {__LINE__, "/stow?url=x", "Sec-Fetch-Site: same-origin\r\n", "add"},
      {__LINE__, "/stow", "Sec-Fetch-Site: none\r\n", "add"},
      {__LINE__, "/stow?url=x", "Sec-Fetch-Site: cross-site\r\n", "confirm"},
      {__LINE__, "/stow?url=x", "Sec-Fetch-Site: same-site\r\n", "confirm"},
      {__LINE__, "/stow?url=x", "Sec-Fetch-Site: None\r\n", "confirm"},
      {__LINE__, "/stow?url=x", "", "confirm"},
      {__LINE__, "/stow/", "Sec-Fetch-Site: none\r\n", ""},
      {__LINE__, "/stowaway", "Sec-Fetch-Site: none\r\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.line);
    const auto response =
        test::exchange(port(), "GET " + c.target + " HTTP/1.1\r\nHost: example.org\r\n" + c.header + "\r\n");
    ASSERT_TRUE(response);
    if (c.shares.empty()) {
      EXPECT_EQ(response->status, 404);
      continue;
    }
    EXPECT_EQ(response->status, 200);
    EXPECT_NE(response->body.find(fmt::format(R"(<body data-shares="{}" )", c.shares)), std::string::npos);
    // The query is never part of the page.
    EXPECT_EQ(response->body.find("example.org"), std::string::npos);
  }
}

}  // namespace
}  // namespace stowlet::server
