/*
 * Checks that resolved links carry a lower-case scheme, first on the resolver alone and then in a
 * whole extracted copy. The table test feeds page and reference pairs straight to UrlResolver; the
 * second test runs extract_article on a small page and searches the HTML it returns.
 */
#include "article/internal/page_url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "article/article.hpp"

namespace stowlet::article {
namespace {

TEST(UrlResolver, WritesTheSchemeInLowerCase) {
  struct Case {
    int line;
    std::string_view page;
    std::string_view reference;
    UrlUse use;
    // Holds nullopt where the resolver must give no URL, as for the FTP reference.
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {__LINE__, "https://example.org/a/b", "Http://example.org/x", UrlUse::Link, "http://example.org/x"},
      {__LINE__, "https://example.org/a/b", "HTTPS://Example.org/Y", UrlUse::Image, "https://Example.org/Y"},
      {__LINE__, "https://example.org/a/b", "MailTo:editor@example.org", UrlUse::Link, "mailto:editor@example.org"},
      {__LINE__, "HTTPS://example.org/a/b", "c?d", UrlUse::Link, "https://example.org/a/c?d"},
      {__LINE__, "", "hTTp://example.org/", UrlUse::Link, "http://example.org/"},
      {__LINE__, "https://example.org/a/b", "FTP://example.org/", UrlUse::Link, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const UrlResolver urls(c.page, "");
    EXPECT_EQ(urls.resolve(c.reference, c.use), c.expected);
  }
}

// The copy's own invariant: every link it writes begins with "http://", "https://" or "mailto:".
TEST(UrlResolver, LeavesNoCapitalSchemeInACopy) {
  const std::string paragraph =
      "The story goes on for a while, with commas, clauses and full stops. It says what happened, "
      "where it happened and why it matters to the people who read it.";
  const std::string html = "<article><p>" + paragraph + " <a href=\"Http://example.org/x\">A link</a> and " +
                           "<img src=\"HTTPS://example.org/i.png\" alt=\"i\"> more.</p><p>" + paragraph + "</p>";
  const auto copy = extract_article(html, {"https://example.org/dir/page", "text/html"});
  // The outer value means no error, the inner one that a copy was made; both must hold before the
  // dereferences below.
  ASSERT_TRUE(copy.has_value());
  ASSERT_TRUE(copy->has_value());
  EXPECT_NE((*copy)->html.find("<a href=\"http://example.org/x\">"), std::string::npos) << (*copy)->html;
  EXPECT_NE((*copy)->html.find("src=\"https://example.org/i.png\""), std::string::npos) << (*copy)->html;
}

}  // namespace
}  // namespace stowlet::article
