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
inline constexpr std::string_view SAME_TOKENS_TEXT = "STOWLET_PRIVATE_TOKEN and STOWLET_FEED_TOKEN must differ";

// Why the configuration cannot be used: what is wrong, and with which variable. Never holds a
// variable's value.
class ConfigError {
 public:
  enum class Kind { NotSet, NotUtf8, TooShort, SameTokens, UnknownContent };

  ConfigError(Kind kind, std::string_view variable) : kind_(kind), variable_(variable) {}

  [[nodiscard]] Kind kind() const { return kind_; }
  // The variable at fault (for SameTokens the first of the two).
  [[nodiscard]] std::string_view variable() const { return variable_; }
  // "{variable} environment variable is not set", "{variable} environment variable is not valid
  // utf-8", "{variable} is too short", SAME_TOKENS_TEXT, "{variable} must be none or readable".
  [[nodiscard]] std::string text() const;

  friend bool operator==(const ConfigError&, const ConfigError&) = default;

 private:
  Kind kind_;
  std::string_view variable_;  // one of the names this unit reads: static storage
};

// What an entry holds besides its summary (STOWLET_CONTENT): nothing, or a readable copy of
// the page.
enum class Content { None, Readable };

struct Config {
  std::string address;
  std::uint16_t port;
  std::string private_token;
  std::string feed_token;
  Content content = Content::None;
  // STOWLET_ARCHIVE: the archive database's path, when set (even when empty: refused at open).
  std::optional<std::string> archive;

  // STOWLET_ARCHIVE is taken as it is set. STOWLET_ADDRESS and STOWLET_PORT fall back to their defaults silently; the two tokens are
  // required and must differ (SAME_TOKENS_TEXT); STOWLET_CONTENT, read after them, is absent or
  // exactly "none" or "readable". Returns the first problem's text; never mentions a token's
  // value.
  [[nodiscard]] static std::expected<Config, ConfigError> from_env();
};

// The variable's value, or NotSet, NotUtf8, or TooShort (fewer than 32 bytes). `name` must
// have static storage.
[[nodiscard]] std::expected<std::string, ConfigError> read_token(const char* name);

// Content::None when absent; "none" or "readable" exactly (case matters); any other value
// NotUtf8 or UnknownContent.
[[nodiscard]] std::expected<Content, ConfigError> read_content();

// An optional '+', then one or more ASCII digits, at most 65535. Anything else: empty.
[[nodiscard]] std::optional<std::uint16_t> parse_port(std::string_view text);

}  // namespace stowlet::main
