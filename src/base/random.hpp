// Random identifiers: bytes from the kernel's CSPRNG, mapped onto a fixed 62-character alphabet
// by masking to six bits and skipping the two values outside it, so every character is equally
// likely. Used for tokens (32 characters) and the random part of tag URIs (16 characters).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace stowlet::base {

inline constexpr std::string_view ID_ALPHABET = "ModuleSymbhasOwnPr0123456789ABCDEFGHNRVfgctiUvzKqYTJkLxpZXIjQW";

// Fills `buffer` completely from getrandom(2), or returns the system's error.
[[nodiscard]] std::expected<void, std::error_code> random_bytes(std::span<std::uint8_t> buffer);

// A byte source with the contract of random_bytes; tests inject deterministic ones.
using ByteSource = std::function<std::expected<void, std::error_code>(std::span<std::uint8_t>)>;

// `length` characters of ID_ALPHABET, drawn in batches of 8 * length / 5 bytes. Fails only when
// the byte source does; no partial identifier is returned then.
[[nodiscard]] std::expected<std::string, std::error_code> random_id(std::size_t length, const ByteSource& source);
[[nodiscard]] std::expected<std::string, std::error_code> random_id(std::size_t length);

}  // namespace stowlet::base
