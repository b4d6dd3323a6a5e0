#include "webpage/internal/fetch_redirect.hpp"

#include <gtest/gtest.h>

namespace stowlet::webpage {
namespace {

TEST(FetchRedirectRules, FollowsOnly301302303And307) {
  for (int status = 100; status < 600; ++status) {
    SCOPED_TRACE(status);
    EXPECT_EQ(is_followed_redirect(status), status == 301 || status == 302 || status == 303 || status == 307);
  }
}

TEST(FetchRedirectRules, ResolvesLocationsAgainstTheCurrentUrl) {
  struct Case {
    int line;
    std::string current;
    std::string location;
    std::string expected;  // the URL, or the failure text
  };
  const std::string invalid(REDIRECT_INVALID_PROTOCOL);
  const std::string without_host(REDIRECT_WITHOUT_HOST);
  const Case cases[] = {
      {__LINE__, "http://h:81/dir/start?x", "/abs?q", "http://h:81/abs?q"},
      {__LINE__, "http://h:81/dir/start?x", "rel", "http://h:81/dir/rel"},
      {__LINE__, "http://h:81/dir/start?x", "../up", "http://h:81/up"},
      {__LINE__, "http://h:81/dir/start?x", "./a/./b/../c/", "http://h:81/dir/a/c/"},
      {__LINE__, "http://h:81/dir/start?x", "?q=2", "http://h:81/dir/start?q=2"},
      {__LINE__, "http://h:81/dir/start?x", "", "http://h:81/dir/start?x"},
      {__LINE__, "http://h:81/dir/start?x", "#part", "http://h:81/dir/start?x"},
      {__LINE__, "http://h:81/dir/start?x", "/b#part", "http://h:81/b"},
      {__LINE__, "https://h/dir/", "//other:2/p", "https://other:2/p"},
      {__LINE__, "http://h", "x", "http://h/x"},
      {__LINE__, "http://user@h:5/a", "/b", "http://user@h:5/b"},
      {__LINE__, "http://h/a", " /padded\t", "http://h/padded"},
      {__LINE__, "http://h/a", "/x \t#part", "http://h/x"},
      {__LINE__, "http://h/a", "HTTPS://Other.example/a/../b", "https://Other.example/a/../b"},
      {__LINE__, "https://h/a", "http://h/a", "http://h/a"},
      {__LINE__, "http://h/a", "/c:d", "http://h/c:d"},
      {__LINE__, "http://h/a", "1:x", "http://h/1:x"},
      {__LINE__, "http://h/a/b", "../../../x/..", "http://h/"},
      {__LINE__, "http://h/a/b", "a//.", "http://h/a/a//"},
      {__LINE__, "http://h/a/b", "%2e%2E/x", "http://h/a/%2e%2E/x"},
      // A reference without a path keeps the current path as it is.
      {__LINE__, "http://h/a/./b?x", "?y", "http://h/a/./b?y"},
      {__LINE__, "http://h?x", "", "http://h/?x"},
      // Bytes that RFC 3986 does not allow are kept as written, from both URLs.
      {__LINE__, "http://h/\xC3\xA4/x|y?%", "\xC3\xB6?{q}", "http://h/\xC3\xA4/\xC3\xB6?{q}"},
      {__LINE__, "http://u@v@h]x/a", "b", "http://u@v@h]x/b"},
      {__LINE__, "http://h/a", "//other/a/../\xC3\xA4", "http://other/a/../\xC3\xA4"},
      {__LINE__, "http://h/a", "ftp://h/file", invalid},
      {__LINE__, "http://h/a", "mailto:someone@example.com", invalid},
      {__LINE__, "http://h/a", "javascript:alert(1)", invalid},
      {__LINE__, "http://h/a", "data:text/html,hi", invalid},
      // An http or https URL must name a host.
      {__LINE__, "https://h/a", "HTTPS:/elsewhere/x", without_host},
      {__LINE__, "http://h/a", "http:x", without_host},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto resolved = resolve_location(c.current, c.location);
    EXPECT_EQ(resolved ? *resolved : resolved.error(), c.expected);
  }
}

}  // namespace
}  // namespace stowlet::webpage
