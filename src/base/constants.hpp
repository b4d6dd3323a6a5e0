// Product constants shared by every subsystem: the name, the version and the public addresses.
// Change them here only; the help text, the feed, the user agent and /info all read them.
#pragma once

#include <string_view>

namespace stowlet {

inline constexpr std::string_view NAME = "stowlet";
inline constexpr std::string_view VERSION = "0.4.0";
// The project's home page: the feed author's uri, the index page link and the user agent.
inline constexpr std::string_view HOME_PAGE = "https://stowlet.org/";
// Domain used as the authority of the tag URIs (RFC 4151) the feed store makes.
inline constexpr std::string_view TAG_AUTHORITY = "stowlet.org";
// Shown in the help text.
inline constexpr std::string_view AUTHOR_LINE = "The stowlet developers <hello@stowlet.org>";
inline constexpr std::string_view SOURCE_LOCATION = "https://git.stowlet.org/stowlet/stowlet";

}  // namespace stowlet
