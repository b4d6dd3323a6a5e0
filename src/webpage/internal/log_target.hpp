// The targets of this library's log records; the logger's filter selects records by it.
#pragma once

#include <string_view>

namespace stowlet::webpage {

inline constexpr std::string_view LOG_TARGET = "stowlet::webpage";
// The HTTP client under the page fetch, a platform component of its own.
inline constexpr std::string_view HTTP_CLIENT_LOG_TARGET = "http_client";

}  // namespace stowlet::webpage
