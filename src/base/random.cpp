/*
 * Builds identifiers by drawing batches from a byte source until enough bytes have mapped to
 * characters; random_bytes is the default source.
 */
#include "base/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <vector>

#include "base/try.hpp"

namespace stowlet::base {

std::expected<void, std::error_code> random_bytes(std::span<std::uint8_t> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    // getrandom may deliver fewer bytes than asked, so each pass requests only the remainder.
    const ssize_t got = ::getrandom(buffer.data() + filled, buffer.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::system_category()));
    }
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

std::expected<std::string, std::error_code> random_id(std::size_t length, const ByteSource& source) {
  constexpr std::uint8_t MASK = 63;
  std::string id;
  id.reserve(length);
  // Rounds down, yet stays at least 1 for any nonzero length (1 gives 1, 32 gives 51), so a pass
  // never draws nothing.
  std::vector<std::uint8_t> batch(8 * length / 5);
  while (id.size() < length) {
    STOWLET_TRY(source(batch));
    for (std::uint8_t byte : batch) {
      const std::size_t index = byte & MASK;
      if (index >= ID_ALPHABET.size()) continue;
      id += ID_ALPHABET[index];
      if (id.size() == length) break;
    }
  }
  return id;
}

std::expected<std::string, std::error_code> random_id(std::size_t length) { return random_id(length, random_bytes); }

}  // namespace stowlet::base
