#include "webpage/fetch_url.hpp"

#include <gtest/gtest.h>

namespace stowlet::webpage {
namespace {

TEST(RequestTarget, ReadsWhereTheRequestGoesAndWhatItsHeadNames) {
  struct Case {
    int line;
    std::string url;
    bool tls;
    std::string host;
    bool host_is_ip;
    std::uint16_t port;
    std::string host_field;
    std::string target;
  };
  const Case cases[] = {
      {__LINE__, "http://example.org", false, "example.org", false, 80, "example.org", "/"},
      {__LINE__, "https://example.org/", true, "example.org", false, 443, "example.org", "/"},
      {__LINE__, "http://192.0.2.1:81/a?b#c", false, "192.0.2.1", true, 81, "192.0.2.1:81", "/a?b"},
      {__LINE__, "https://[::1]:8443/x", true, "::1", true, 8443, "[::1]:8443", "/x"},
      {__LINE__, "http://[2001:db8::7]", false, "2001:db8::7", true, 80, "[2001:db8::7]", "/"},
      {__LINE__, "http://user:pw@h.test:8080/p", false, "h.test", false, 8080, "h.test:8080", "/p"},
      {__LINE__, "http://a@b@h.test/", false, "h.test", false, 80, "h.test", "/"},
      // An empty port is the default one and is left out of Host.
      {__LINE__, "http://h.test:/p", false, "h.test", false, 80, "h.test", "/p"},
      {__LINE__, "https://h.test:443/", true, "h.test", false, 443, "h.test:443", "/"},
      {__LINE__, "http://h.test?q=1#f", false, "h.test", false, 80, "h.test", "/?q=1"},
      {__LINE__, "http://h.test#f/x?y", false, "h.test", false, 80, "h.test", "/"},
      {__LINE__, "http://EXAMPLE.org./A%20b", false, "EXAMPLE.org.", false, 80, "EXAMPLE.org.", "/A%20b"},
      {__LINE__, "http://1.2.3.4.example/", false, "1.2.3.4.example", false, 80, "1.2.3.4.example", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto target = request_target(c.url);
    ASSERT_TRUE(target) << target.error();
    EXPECT_EQ(target->tls, c.tls);
    EXPECT_EQ(target->host, c.host);
    EXPECT_EQ(target->host_is_ip, c.host_is_ip);
    EXPECT_EQ(target->port, c.port);
    EXPECT_EQ(target->host_field, c.host_field);
    EXPECT_EQ(target->target, c.target);
  }
}

TEST(RequestTarget, RefusesAuthoritiesItCannotConnectTo) {
  struct Case {
    int line;
    std::string url;
    std::string_view error;
  };
  const Case cases[] = {
      {__LINE__, "http:///path", NO_HOST},
      {__LINE__, "http://user@/path", NO_HOST},
      {__LINE__, "http://:80/", NO_HOST},
      {__LINE__, "http://h.test:http/", INVALID_PORT},
      {__LINE__, "http://h.test:0/", INVALID_PORT},
      {__LINE__, "http://h.test:65536/", INVALID_PORT},
      {__LINE__, "http://h.test:-1/", INVALID_PORT},
      {__LINE__, "http://h.test:+80/", INVALID_PORT},
      {__LINE__, "http://h.test:80:81/", INVALID_PORT},
      {__LINE__, "http://[::1]x/", INVALID_PORT},
      {__LINE__, "http://[::1/", INVALID_IPV6_HOST},
      {__LINE__, "http://[example.org]/", INVALID_IPV6_HOST},
      {__LINE__, "http://[]/", INVALID_IPV6_HOST},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto target = request_target(c.url);
    ASSERT_FALSE(target);
    EXPECT_EQ(target.error(), c.error);
  }
}

TEST(SplitUrl, KeepsThePartsAsWrittenWithoutTheFragment) {
  const UrlParts parts = split_url("https://u@h:1/a/../b?x=%20#frag");
  EXPECT_EQ(parts.scheme, "https");
  EXPECT_EQ(parts.authority, "u@h:1");
  EXPECT_EQ(parts.path, "/a/../b");
  EXPECT_EQ(parts.query, "?x=%20");
  const UrlParts bare = split_url("http://h");
  EXPECT_EQ(bare.authority, "h");
  EXPECT_EQ(bare.path, "");
  EXPECT_EQ(bare.query, "");
}

}  // namespace
}  // namespace stowlet::webpage
