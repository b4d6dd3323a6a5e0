#include "webpage/internal/fetch_redirect.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "base/ascii.hpp"
#include "webpage/internal/fetch_url.hpp"

namespace stowlet::webpage {
namespace {

using base::is_alpha;
using base::is_digit;

// The length of the scheme of an absolute reference (RFC 3986 section 3.1), or 0.
std::size_t scheme_length(std::string_view reference) {
  if (reference.empty() || !is_alpha(reference[0])) return 0;
  for (std::size_t i = 1; i < reference.size(); ++i) {
    const char c = reference[i];
    if (c == ':') return i;
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

}  // namespace

bool is_followed_redirect(std::int32_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307;
}

std::expected<std::string, std::string> resolve_location(std::string_view current, std::string_view location) {
  // White space around the value, and before a fragment, is no part of the reference.
  location = base::trim_ascii(without_fragment(base::trim_ascii(location)));
  // A location with a scheme is taken as written, not parsed: whatever is wrong with its
  // authority is for the request that follows to say, in its own texts.
  if (const std::size_t length = scheme_length(location); length > 0) {
    const std::string scheme = base::ascii_lowercase(location.substr(0, length));
    if (scheme != "http" && scheme != "https") {
      return std::unexpected(std::string(REDIRECT_INVALID_PROTOCOL));
    }
    const std::string_view rest = location.substr(length);
    if (!rest.starts_with("://")) return std::unexpected(std::string(REDIRECT_WITHOUT_HOST));
    return scheme + std::string(rest);
  }

  const std::string_view scheme = current.substr(0, current.find(':'));
  // Like an absolute location, one with an authority is taken as written.
  if (location.starts_with("//")) return std::string(scheme) + ":" + std::string(location);

  const std::string base_text = uri_text(without_fragment(current));
  const std::string reference_text = uri_text(location);
  const auto base_url = boost::urls::parse_uri(base_text);
  const auto reference = boost::urls::parse_uri_reference(reference_text);
  // Neither parse fails for a current URL that request_target accepts: uri_text makes any path
  // and query a valid reference.
  if (!base_url || !reference) return std::unexpected(std::string(REDIRECT_WITHOUT_HOST));

  if (reference->encoded_path().empty()) {
    // The current path as it is (RFC 3986 section 5.2.2), or "/" as its request has it when
    // empty; Boost.URL 1.81's resolve would remove its dot segments.
    std::string result = std::string(base_url->scheme()) + "://" + std::string(base_url->encoded_authority());
    result += base_url->encoded_path().empty() ? std::string_view("/") : std::string_view(base_url->encoded_path());
    const auto& query_from = reference->has_query() ? *reference : *base_url;
    if (query_from.has_query()) result += "?" + std::string(query_from.encoded_query());
    return written_text(result);
  }

  boost::urls::url resolved;
  if (!boost::urls::resolve(*base_url, *reference, resolved))
    return std::unexpected(std::string(REDIRECT_WITHOUT_HOST));
  // Boost.URL 1.81 keeps the ".." segments that would climb above the root ("/../x"), where
  // RFC 3986 section 5.2.4 drops them. The path is cut in the text, as 1.81's set_encoded_path
  // writes "/" as "/./".
  const std::string_view text = resolved.buffer();
  std::string_view path = resolved.encoded_path();
  const auto path_begin = static_cast<std::size_t>(path.data() - text.data());
  std::string result(text.substr(0, path_begin));
  const std::string_view after = text.substr(path_begin + path.size());
  while (path.starts_with("/../") || path == "/..") path.remove_prefix(3);
  result += path.empty() ? std::string_view("/") : path;
  result += after;
  return written_text(result);
}

}  // namespace stowlet::webpage
