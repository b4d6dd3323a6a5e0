// Product constants shared by every subsystem: the name, the version and the public addresses.
// Change them here only; the help text, the feed, the user agent and /info all read them. The
// version is the one exception: project(VERSION) in CMakeLists.txt is the only place it is
// written, and the build hands it to every compilation as STOWLET_VERSION.
#pragma once

#include <string_view>

#ifndef STOWLET_VERSION
#error "STOWLET_VERSION comes from project(VERSION) in CMakeLists.txt; build through CMake"
#endif

namespace stowlet::base {

inline constexpr std::string_view NAME = "stowlet";
inline constexpr std::string_view VERSION = STOWLET_VERSION;
// The project's home page: the feed author's uri, the index page link and the user agent.
inline constexpr std::string_view HOME_PAGE = "https://stowlet.org/";
// Domain used as the authority of the tag URIs (RFC 4151) the feed store makes.
inline constexpr std::string_view TAG_AUTHORITY = "stowlet.org";
// Shown in the help text.
inline constexpr std::string_view AUTHOR_LINE = "The stowlet developers <hello@stowlet.org>";
inline constexpr std::string_view SOURCE_LOCATION = "https://git.stowlet.org/stowlet/stowlet";

}  // namespace stowlet::base
