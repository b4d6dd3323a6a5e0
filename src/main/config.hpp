// The service's configuration, read once from the environment at start-up.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace stowlet::main {

inline constexpr std::string_view DEFAULT_ADDRESS = "127.0.0.1";
inline constexpr std::uint16_t DEFAULT_PORT = 8001;
inline constexpr std::size_t MIN_TOKEN_LENGTH = 32;  // bytes
inline constexpr std::string_view SAME_TOKENS_TEXT =
    "STOWLET_PRIVATE_TOKEN and STOWLET_FEED_TOKEN must differ";

// What an entry holds besides its summary (STOWLET_CONTENT): nothing, or a readable copy of
// the page.
enum class Content { None, Readable };

struct Config {
  std::string address;
  std::uint16_t port;
  std::string private_token;
  std::string feed_token;
  Content content = Content::None;

  // STOWLET_ADDRESS and STOWLET_PORT fall back to their defaults silently; the two tokens are
  // required and must differ (SAME_TOKENS_TEXT); STOWLET_CONTENT, read after them, is absent or
  // exactly "none" or "readable". Returns the first problem's text; never mentions a token's
  // value.
  [[nodiscard]] static std::expected<Config, std::string> from_env();
};

// The variable's value, or "{name} environment variable is not set", "... is not valid utf-8",
// "{name} is too short" (fewer than 32 bytes).
[[nodiscard]] std::expected<std::string, std::string> read_token(const char* name);

// Content::None when absent; "none" or "readable" exactly (case matters); any other value
// "STOWLET_CONTENT environment variable is not valid utf-8" or "STOWLET_CONTENT must be none or
// readable".
[[nodiscard]] std::expected<Content, std::string> read_content();

// An optional '+', then one or more ASCII digits, at most 65535. Anything else: empty.
[[nodiscard]] std::optional<std::uint16_t> parse_port(std::string_view text);

}  // namespace stowlet::main
