#include "webpage/internal/fetch_url.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/ipv4_address.hpp>
#include <boost/url/ipv6_address.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>
#include <boost/url/rfc/sub_delim_chars.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <charconv>

#include "base/ascii.hpp"

namespace stowlet::webpage {
namespace {

namespace urls = boost::urls;

// The bytes RFC 3986 (section 3) allows as they are in each part; uri_text encodes the others.
// A colon is encoded in the path too, where it is allowed, so that the first segment of a
// relative reference is never read as a scheme; written_text gives it back all the same.
constexpr auto PATH_AND_QUERY_CHARS = urls::unreserved_chars + urls::sub_delim_chars + '@' + '/' + '?';
constexpr auto USER_INFO_CHARS = urls::unreserved_chars + urls::sub_delim_chars + ':';
constexpr auto REG_NAME_CHARS = urls::unreserved_chars + urls::sub_delim_chars;

constexpr std::string_view SCHEME_END = "://";

// The authority of an "http://" or "https://" URL as written: after "://" up to the first "/"
// or "?", split at its last "@", since the user information may hold "@" as written.
struct Authority {
  std::string_view user_info;  // with its "@"; empty without one
  std::string_view host_and_port;
};

Authority authority_of(std::string_view url) {
  url.remove_prefix(url.find(SCHEME_END) + SCHEME_END.size());
  const std::string_view authority = url.substr(0, url.find_first_of("/?"));
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return {{}, authority};
  return {authority.substr(0, at + 1), authority.substr(at + 1)};
}

void append_encoded(std::string& out, std::string_view bytes, const auto& allowed) {
  urls::encode(bytes, allowed, {}, urls::string_token::append_to(out));
}

// Boost.URL says only that a text is no URI. By uri_text's encoding only the port or a bracketed
// IP literal can be at fault; which one it is decides the text, in the order the parts are read.
std::string_view authority_failure(std::string_view url) {
  const std::string_view authority = authority_of(url).host_and_port;
  if (!authority.starts_with('[')) return authority.starts_with(':') ? NO_HOST : INVALID_PORT;
  const auto close = authority.find(']');
  if (close == std::string_view::npos) return INVALID_IPV6_HOST;
  const std::string_view rest = authority.substr(close + 1);
  if (!rest.empty() && !rest.starts_with(':')) return INVALID_PORT;
  if (!urls::parse_ipv6_address(authority.substr(1, close - 1))) return INVALID_IPV6_HOST;
  return INVALID_PORT;
}

}  // namespace

std::string_view without_fragment(std::string_view url) { return url.substr(0, url.find('#')); }

// Boost.URL reads RFC 3986 text only, and the fetch sends a URL exactly as it was written:
// nothing is encoded on the way, and both the command line and the servers' Location values
// (where raw UTF-8 is common) hand over URLs that RFC 3986 refuses. So the text is made one
// here, reversibly: every "%" is encoded as well, which makes every encoding in the result one
// of ours.
std::string uri_text(std::string_view written) {
  std::string text;
  text.reserve(written.size());
  std::string_view rest = written;
  if (rest.starts_with("http://") || rest.starts_with("https://")) {
    const Authority authority = authority_of(rest);
    const std::size_t authority_end = authority.host_and_port.data() + authority.host_and_port.size() - rest.data();
    text.append(rest.substr(0, rest.find(SCHEME_END) + SCHEME_END.size()));
    if (!authority.user_info.empty()) {
      append_encoded(text, authority.user_info.substr(0, authority.user_info.size() - 1), USER_INFO_CHARS);
      text += '@';
    }
    const std::string_view host_and_port = authority.host_and_port;
    const std::size_t host_end = host_and_port.starts_with('[') ? 0 : host_and_port.find(':');
    std::string_view host = host_and_port.substr(0, host_end);
    // Boost.URL 1.81 reads a dotted quad at the start of a host as an IPv4 address even when
    // more of the host follows, and the rest as the path ("1.2.3.4.example/"). With its first
    // digit encoded every host is read as a name; request_target tells an IPv4 address itself.
    if (!host.empty() && base::is_digit(host.front())) {
      text += "%3";  // '0' to '9' are 0x30 to 0x39
      text += host.front();
      host.remove_prefix(1);
    }
    append_encoded(text, host, REG_NAME_CHARS);
    if (host_end != std::string_view::npos) text.append(host_and_port.substr(host_end));
    rest.remove_prefix(authority_end);
  }
  append_encoded(text, rest, PATH_AND_QUERY_CHARS);
  return text;
}

std::string written_text(std::string_view uri) {
  const auto encoded = urls::make_pct_string_view(uri);
  return encoded ? encoded->decode() : std::string(uri);
}

std::expected<RequestTarget, std::string> request_target(std::string_view url) {
  url = without_fragment(url);
  const std::string text = uri_text(url);
  const auto parsed = urls::parse_uri(text);
  // Boost.URL 1.81 also ends a port (or an IP literal) where its grammar does and reads what
  // follows as the path ("h:8s/a"), where RFC 3986 (section 3.3) lets a path after an authority
  // begin only with "/". Its authority must be all of the one written.
  const std::size_t authority_begin = text.find(SCHEME_END) + SCHEME_END.size();
  const std::string_view written_authority =
      std::string_view(text).substr(authority_begin, text.find_first_of("/?", authority_begin) - authority_begin);
  if (!parsed || parsed->encoded_authority() != written_authority) {
    return std::unexpected(std::string(authority_failure(url)));
  }
  const urls::url_view& uri = *parsed;

  RequestTarget request;
  request.tls = uri.scheme() == "https";
  // An IPvFuture literal names no address the fetch could connect to.
  if (uri.host_type() == urls::host_type::ipvfuture) return std::unexpected(std::string(INVALID_IPV6_HOST));
  request.host = written_text(uri.encoded_host_address());
  if (request.host.empty()) return std::unexpected(std::string(NO_HOST));
  const bool is_ip = uri.host_type() == urls::host_type::ipv6 || urls::parse_ipv4_address(request.host).has_value();
  request.host_kind = is_ip ? HostKind::IpAddress : HostKind::Name;

  request.port = request.tls ? HTTPS_PORT : HTTP_PORT;
  request.host_field = written_text(uri.encoded_host());
  // An empty port after the colon means the default one (RFC 3986 section 6.2.3) and stays out
  // of Host. The parser has checked that the port is digits; its range is ours to check.
  if (const std::string_view port = uri.port(); !port.empty()) {
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), request.port);
    if (error != std::errc() || end != port.data() + port.size() || request.port == 0) {
      return std::unexpected(std::string(INVALID_PORT));
    }
    request.host_field += ':';
    request.host_field += port;
  }
  request.target = uri.encoded_path().empty() ? "/" : written_text(uri.encoded_path());
  if (uri.has_query()) request.target += "?" + written_text(uri.encoded_query());
  return request;
}

}  // namespace stowlet::webpage
