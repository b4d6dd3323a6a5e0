// Recognises links to YouTube videos, whose entries get an embedded player, and finds the id of
// the video in them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/url/url_view.hpp>

namespace stowlet::feed {

// The address the player loads, followed by the video id.
inline constexpr std::string_view EMBED_PREFIX = "https://www.youtube.com/embed/";

// The video id when `url` is a video link: its host is a registered name equal, byte for byte,
// to youtu.be, m.youtube.com, www.youtube.com or youtube-nocookie.com, and an id is found:
// the form-decoded value of the first query parameter named "v" (possibly empty); failing
// that, the only path segment of a youtu.be address, or the second of a /v/{id} path, as
// written. Nothing otherwise.
[[nodiscard]] std::optional<std::string> video_id(boost::urls::url_view url);

}  // namespace stowlet::feed
