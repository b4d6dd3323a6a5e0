/*
 * Checks how a URL text is split into what a connection needs (TLS, host, port) and what the
 * request head carries (Host field, target), and which authorities are refused with which error.
 * Two tests walk a table of independent rows through request_target. A third sends texts through
 * uri_text and back through written_text and expects them unchanged. Rows carry their own source
 * line, so a failure inside the shared loop still points at its row.
 */
#include "webpage/internal/fetch_url.hpp"

#include <gtest/gtest.h>

namespace stowlet::webpage {
namespace {

TEST(RequestTarget, ReadsWhereTheRequestGoesAndWhatItsHeadNames) {
  struct Case {
    int line;
    std::string url;
    bool tls;
    std::string host;
    HostKind host_kind;
    std::uint16_t port;
    // Follows the spelling, not the port number: h.test:443 keeps its port under https although
    // 443 is the default there. IPv6 brackets stay here but are removed from host.
    std::string host_field;
    // The fragment is dropped, and a slash is put before a query that has no path: ?q=1#f becomes
    // /?q=1.
    std::string target;
  };
  constexpr HostKind HOST_NAME = HostKind::Name;
  constexpr HostKind IP = HostKind::IpAddress;
  const Case cases[] = {
      {__LINE__, "http://example.org", false, "example.org", HOST_NAME, 80, "example.org", "/"},
      {__LINE__, "https://example.org/", true, "example.org", HOST_NAME, 443, "example.org", "/"},
      {__LINE__, "http://192.0.2.1:81/a?b#c", false, "192.0.2.1", IP, 81, "192.0.2.1:81", "/a?b"},
      {__LINE__, "https://[::1]:8443/x", true, "::1", IP, 8443, "[::1]:8443", "/x"},
      {__LINE__, "http://[2001:db8::7]", false, "2001:db8::7", IP, 80, "[2001:db8::7]", "/"},
      {__LINE__, "http://user:pw@h.test:8080/p", false, "h.test", HOST_NAME, 8080, "h.test:8080", "/p"},
      {__LINE__, "http://a@b@h.test/", false, "h.test", HOST_NAME, 80, "h.test", "/"},
      // An empty port is the default one and is left out of Host.
      {__LINE__, "http://h.test:/p", false, "h.test", HOST_NAME, 80, "h.test", "/p"},
      {__LINE__, "https://h.test:443/", true, "h.test", HOST_NAME, 443, "h.test:443", "/"},
      {__LINE__, "http://h.test?q=1#f", false, "h.test", HOST_NAME, 80, "h.test", "/?q=1"},
      {__LINE__, "http://h.test#f/x?y", false, "h.test", HOST_NAME, 80, "h.test", "/"},
      {__LINE__, "http://EXAMPLE.org./A%20b", false, "EXAMPLE.org.", HOST_NAME, 80, "EXAMPLE.org.", "/A%20b"},
      {__LINE__, "http://1.2.3.4.example/", false, "1.2.3.4.example", HOST_NAME, 80, "1.2.3.4.example", "/"},
      {__LINE__, "http://01.2.3.4/", false, "01.2.3.4", HOST_NAME, 80, "01.2.3.4", "/"},
      // What RFC 3986 does not allow is still sent as written, and its escapes are not decoded.
      {__LINE__, "http://h.test/\xC3\xA4|{x}[y]?q=\"<>\\^`", false, "h.test", HOST_NAME, 80, "h.test",
       "/\xC3\xA4|{x}[y]?q=\"<>\\^`"},
      {__LINE__, "http://h%41.test/%zz%41?%", false, "h%41.test", HOST_NAME, 80, "h%41.test", "/%zz%41?%"},
      {__LINE__, "http://h]x:8/a:b/c@d", false, "h]x", HOST_NAME, 8, "h]x:8", "/a:b/c@d"},
      {__LINE__, "http://u[@h.test?", false, "h.test", HOST_NAME, 80, "h.test", "/?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto target = request_target(c.url);
    // Fatal, because the lines below dereference the result.
    ASSERT_TRUE(target) << target.error();
    EXPECT_EQ(target->tls, c.tls);
    EXPECT_EQ(target->host, c.host);
    EXPECT_EQ(target->host_kind, c.host_kind);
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
  // The rows also fix which error wins. A missing host comes before a bad port (:x), and stray
  // text after the bracket comes before a bad address ([zz]x), but [zz]:1 has a good port and so
  // reports the address. Ports are plain digits from 1 to 65535.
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
      {__LINE__, "http://h.test:8s/a", INVALID_PORT},
      {__LINE__, "http://:x/", NO_HOST},
      {__LINE__, "http://[::1]x/", INVALID_PORT},
      {__LINE__, "http://[zz]x/", INVALID_PORT},
      {__LINE__, "http://[zz]:1/", INVALID_IPV6_HOST},
      {__LINE__, "http://[::1]:x/", INVALID_PORT},
      {__LINE__, "http://[v1.x]/", INVALID_IPV6_HOST},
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

TEST(UriText, GivesBackTheTextAsWritten) {
  // None of these needs to be a valid URL: broken escapes, dot segments and the empty text must
  // survive too.
  const std::string_view texts[] = {
      "http://u%40@x@h%41:8/a%2Fb/%zz?q=%25&r=\xC3\xA4 |",
      "https://[::1]:443/[x]?[y]",
      "1:x/../y?z:w",
      "",
  };
  for (const std::string_view written : texts) {
    SCOPED_TRACE(written);
    const std::string uri = uri_text(written);
    EXPECT_EQ(uri.find_first_of(" |\x80\xC3"), std::string::npos) << uri;
    // Escapes already in the text must come back as escapes: if %2F returned as a slash, the path
    // would have changed its meaning.
    EXPECT_EQ(written_text(uri), written);
  }
}

}  // namespace
}  // namespace stowlet::webpage
