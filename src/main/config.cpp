/*
 * Builds the service's configuration from environment variables and words the errors for bad ones.
 * Config::from_env reads address and port, then the tokens, then the content setting, and stops at
 * the first error, so this order decides which problem is reported. The readers return a
 * ConfigError holding a kind and the variable's name, from which text() makes the message later.
 */
#include "main/internal/config.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "base/try.hpp"

namespace stowlet::main {

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (!base::is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after each digit keeps value at 65535 or less before the next step, so the
    // multiplication cannot overflow 32 bits. "65536" fails on its last digit; leading zeros are
    // harmless.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// Messages name the variable but not its value, so a token cannot reach the output this way.
std::string ConfigError::text() const {
  switch (kind_) {
    case Kind::NotSet: return fmt::format("{} environment variable is not set", variable_);
    case Kind::NotUtf8: return fmt::format("{} environment variable is not valid utf-8", variable_);
    case Kind::TooShort: return fmt::format("{} is too short", variable_);
    case Kind::SameTokens: return std::string(SAME_TOKENS_TEXT);
    case Kind::UnknownContent: return fmt::format("{} must be none or readable", variable_);
  }
  return {};
}

std::expected<std::string, ConfigError> read_token(const char* name) {
  using Kind = ConfigError::Kind;
  const char* value = std::getenv(name);
  if (value == nullptr) return std::unexpected(ConfigError(Kind::NotSet, name));
  std::string_view text = value;
  if (!base::is_valid_utf8(text)) return std::unexpected(ConfigError(Kind::NotUtf8, name));
  // A variable set to nothing ends up here as too short, not as unset.
  if (text.size() < MIN_TOKEN_LENGTH) return std::unexpected(ConfigError(Kind::TooShort, name));
  // Copied because a later change to the environment may invalidate what getenv returned.
  return std::string(text);
}

std::expected<Content, ConfigError> read_content() {
  using Kind = ConfigError::Kind;
  static constexpr const char* NAME = "STOWLET_CONTENT";
  const char* value = std::getenv(NAME);
  if (value == nullptr) return Content::None;
  const std::string_view text = value;
  if (!base::is_valid_utf8(text)) return std::unexpected(ConfigError(Kind::NotUtf8, NAME));
  if (text == "none") return Content::None;
  if (text == "readable") return Content::Readable;
  // Set but empty also lands here; only an unset variable means the default.
  return std::unexpected(ConfigError(Kind::UnknownContent, NAME));
}

std::expected<Config, ConfigError> Config::from_env() {
  Config config{std::string(DEFAULT_ADDRESS), DEFAULT_PORT, {}, {}, Content::None, std::nullopt};
  if (const char* address = std::getenv("STOWLET_ADDRESS"); address && base::is_valid_utf8(address)) {
    config.address = address;
  }
  if (const char* port = std::getenv("STOWLET_PORT"); port && base::is_valid_utf8(port)) {
    // A port that does not parse, such as "80a", gives the default instead of an error.
    config.port = parse_port(port).value_or(DEFAULT_PORT);
  }
  auto private_token = STOWLET_TRY(read_token("STOWLET_PRIVATE_TOKEN"));
  auto feed_token = STOWLET_TRY(read_token("STOWLET_FEED_TOKEN"));
  // The feed address is handed to feed readers and reading services; with one value for both
  // tokens it would carry the token that adds links.
  if (private_token == feed_token) {
    return std::unexpected(ConfigError(ConfigError::Kind::SameTokens, "STOWLET_PRIVATE_TOKEN"));
  }
  config.content = STOWLET_TRY(read_content());
  // Not checked for UTF-8, unlike the others: the bytes are taken as they are.
  if (const char* archive = std::getenv("STOWLET_ARCHIVE")) config.archive = archive;
  config.private_token = std::move(private_token);
  config.feed_token = std::move(feed_token);
  return config;
}

}  // namespace stowlet::main
