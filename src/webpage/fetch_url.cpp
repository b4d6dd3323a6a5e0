#include "webpage/fetch_url.hpp"

#include <boost/asio/ip/address.hpp>
#include <charconv>

namespace stowlet::webpage {
namespace {

constexpr std::string_view SCHEME_END = "://";

bool is_ipv4_literal(std::string_view host) {
  boost::system::error_code error;
  const auto address = boost::asio::ip::make_address_v4(std::string(host), error);
  return !error && address.to_string() == host;
}

}  // namespace

std::string_view without_fragment(std::string_view url) { return url.substr(0, url.find('#')); }

UrlParts split_url(std::string_view url) {
  UrlParts parts;
  url = without_fragment(url);
  const auto scheme_end = url.find(SCHEME_END);
  if (scheme_end != std::string_view::npos) {
    parts.scheme = url.substr(0, scheme_end);
    url.remove_prefix(scheme_end + SCHEME_END.size());
    const auto authority_end = url.find_first_of("/?");
    parts.authority = url.substr(0, authority_end);
    url.remove_prefix(authority_end == std::string_view::npos ? url.size() : authority_end);
  }
  const auto question = url.find('?');
  parts.path = url.substr(0, question);
  if (question != std::string_view::npos) parts.query = url.substr(question);
  return parts;
}

std::expected<RequestTarget, std::string> request_target(std::string_view url) {
  const UrlParts parts = split_url(url);
  RequestTarget request;
  request.tls = parts.scheme == "https";

  // RFC 3986 section 3.2: [ userinfo "@" ] host [ ":" port ]; the user information is never sent.
  std::string_view authority = parts.authority;
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(std::string(INVALID_IPV6_HOST));
    host = authority.substr(1, close - 1);
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return std::unexpected(std::string(INVALID_PORT));
    if (!rest.empty()) port = rest.substr(1);
    boost::system::error_code error;
    boost::asio::ip::make_address_v6(std::string(host), error);
    if (error) return std::unexpected(std::string(INVALID_IPV6_HOST));
    request.host_is_ip = true;
  } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::unexpected(std::string(NO_HOST));
  request.host = std::string(host);
  if (!request.host_is_ip) request.host_is_ip = is_ipv4_literal(host);

  request.port = request.tls ? HTTPS_PORT : HTTP_PORT;
  // An empty port after the colon means the default one (RFC 3986 section 6.2.3).
  if (!port.empty()) {
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), request.port);
    if (error != std::errc() || end != port.data() + port.size() || request.port == 0) {
      return std::unexpected(std::string(INVALID_PORT));
    }
  }
  if (authority.ends_with(':')) authority.remove_suffix(1);
  request.host_field = std::string(authority);
  request.target = parts.path.empty() ? "/" : std::string(parts.path);
  request.target += parts.query;
  return request;
}

}  // namespace stowlet::webpage
