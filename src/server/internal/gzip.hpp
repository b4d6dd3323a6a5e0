// The gzip form (RFC 1952) of a feed's bytes, made with libdeflate, which compresses a whole
// buffer about twice as fast as zlib for the same size (bench/README.md has the figures).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace stowlet::server {

// libdeflate's default level: at the size zlib's default gives, in less than half its time;
// the higher levels save a per cent or two for twice the time or more.
inline constexpr int GZIP_LEVEL = 6;

// The gzip member holding `bytes`; nothing only when memory for the compressor runs out.
[[nodiscard]] std::optional<std::string> gzip(std::string_view bytes);

}  // namespace stowlet::server
