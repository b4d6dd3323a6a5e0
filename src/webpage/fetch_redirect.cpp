#include "webpage/fetch_redirect.hpp"

#include <vector>

#include "base/text.hpp"
#include "webpage/fetch_url.hpp"

namespace stowlet::webpage {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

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

// RFC 3986 section 5.2.4.
std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> output;
  const bool absolute = path.starts_with('/');
  if (absolute) path.remove_prefix(1);
  bool trailing_slash = false;
  while (true) {
    const auto slash = path.find('/');
    const std::string_view segment = path.substr(0, slash);
    const bool last = slash == std::string_view::npos;
    if (segment == ".") {
      trailing_slash = last;
    } else if (segment == "..") {
      if (!output.empty()) output.pop_back();
      trailing_slash = last;
    } else {
      output.push_back(segment);
      trailing_slash = false;
    }
    if (last) break;
    path.remove_prefix(slash + 1);
  }
  std::string result = absolute ? "/" : "";
  for (std::size_t i = 0; i < output.size(); ++i) {
    if (i > 0) result += '/';
    result += output[i];
  }
  if (trailing_slash && !result.ends_with('/')) result += '/';
  return result;
}

}  // namespace

bool is_followed_redirect(std::int32_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307;
}

std::expected<std::string, std::string> resolve_location(std::string_view current,
                                                         std::string_view location) {
  // White space around the value, and before a fragment, is no part of the reference.
  location = trim_ascii(without_fragment(trim_ascii(location)));
  if (const std::size_t length = scheme_length(location); length > 0) {
    const std::string scheme = ascii_lowercase(location.substr(0, length));
    if (scheme != "http" && scheme != "https") {
      return std::unexpected(std::string(REDIRECT_INVALID_PROTOCOL));
    }
    const std::string_view rest = location.substr(length);
    if (!rest.starts_with("://")) return std::unexpected(std::string(REDIRECT_WITHOUT_HOST));
    return scheme + std::string(rest);
  }

  const UrlParts base = split_url(current);
  const std::string origin = std::string(base.scheme) + "://";
  if (location.starts_with("//")) return std::string(base.scheme) + ":" + std::string(location);

  const auto question = location.find('?');
  const std::string_view path = location.substr(0, question);
  const std::string_view query =
      question == std::string_view::npos ? std::string_view() : location.substr(question);

  std::string target;
  if (path.empty()) {
    target = std::string(base.path.empty() ? "/" : base.path);
    target += question == std::string_view::npos ? base.query : query;
    return origin + std::string(base.authority) + target;
  }
  if (path.starts_with('/')) {
    target = remove_dot_segments(path);
  } else {
    // Merge with the directory of the current path (RFC 3986 section 5.2.3).
    std::string merged;
    if (base.path.empty()) {
      merged = '/';
      merged += path;
    } else {
      merged = base.path.substr(0, base.path.rfind('/') + 1);
      merged += path;
    }
    target = remove_dot_segments(merged);
  }
  return origin + std::string(base.authority) + target + std::string(query);
}

}  // namespace stowlet::webpage
