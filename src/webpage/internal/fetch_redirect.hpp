// Following redirects in the page fetch: which statuses are followed and where a Location
// value leads from the URL that answered with it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace stowlet::webpage {

inline constexpr std::string_view REDIRECT_WITHOUT_LOCATION = "redirection location header missing";
inline constexpr std::string_view REDIRECT_LOOP = "infinite redirection loop detected";
inline constexpr std::string_view TOO_MANY_REDIRECTS = "too many redirections (over the max)";
inline constexpr std::string_view REDIRECT_INVALID_PROTOCOL =
    "was redirected to an absolute url with an invalid protocol";
inline constexpr std::string_view REDIRECT_WITHOUT_HOST = "was redirected to an absolute url without a host";

// 301, 302, 303 and 307; 308 and everything else is final.
[[nodiscard]] bool is_followed_redirect(std::int32_t status);

// Resolves `location` against `current` (an "http://" or "https://" URL that request_target
// accepts). An absolute http/https location is taken as it is (its scheme lower-cased), and so
// is one that begins with "//" (given the current scheme); one without "//" after its scheme
// (no authority, so no host) gives REDIRECT_WITHOUT_HOST, and an absolute location of any other
// scheme REDIRECT_INVALID_PROTOCOL. Anything else is a path and query taken relative to the
// current URL by RFC 3986 section 5.2. The result has no fragment.
[[nodiscard]] std::expected<std::string, std::string> resolve_location(std::string_view current,
                                                                       std::string_view location);

}  // namespace stowlet::webpage
