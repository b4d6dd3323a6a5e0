// The private and feed tokens every test runs the service or its server with: 32 bytes each, as
// the configuration asks, and different, so that a test can tell which one reached a place.
#pragma once

#include <string_view>

namespace stowlet::test {

inline constexpr std::string_view PRIVATE_TOKEN = "private0123456789abcdefghijklmno";
inline constexpr std::string_view FEED_TOKEN = "feedtok0123456789abcdefghijklmno";

static_assert(PRIVATE_TOKEN.size() == 32 && FEED_TOKEN.size() == 32 && PRIVATE_TOKEN != FEED_TOKEN);

}  // namespace stowlet::test
