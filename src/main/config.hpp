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

struct Config {
  std::string address;
  std::uint16_t port;
  std::string private_token;
  std::string feed_token;

  // STOWLET_ADDRESS and STOWLET_PORT fall back to their defaults silently; the two tokens are
  // required and must differ (SAME_TOKENS_TEXT). Returns the first problem's text; never
  // mentions a token's value.
  [[nodiscard]] static std::expected<Config, std::string> from_env();
};

// The variable's value, or "{name} environment variable is not set", "... is not valid utf-8",
// "{name} is too short" (fewer than 32 bytes).
[[nodiscard]] std::expected<std::string, std::string> read_token(const char* name);

// An optional '+', then one or more ASCII digits, at most 65535. Anything else: empty.
[[nodiscard]] std::optional<std::uint16_t> parse_port(std::string_view text);

}  // namespace stowlet::main
