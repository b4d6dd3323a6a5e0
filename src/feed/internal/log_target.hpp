// The target of this library's log records; the logger's filter selects records by it.
#pragma once

#include <string_view>

namespace stowlet::feed {

inline constexpr std::string_view LOG_TARGET = "stowlet::feed";

}  // namespace stowlet::feed
