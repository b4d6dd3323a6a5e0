// The framing of a response body (RFC 9112 section 6): chunked, a length, or everything until
// the connection closes. BodyDecoder takes the received bytes and hands on the body's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "webpage/internal/fetch_head.hpp"

namespace stowlet::webpage {

inline constexpr std::string_view INVALID_CHUNK_LENGTH = "the chunk length of a chunked body is not a valid size";
inline constexpr std::string_view CHUNK_WITHOUT_END = "chunk did not end after reading the expected amount of bytes";
inline constexpr std::string_view BODY_CUT_SHORT = "the connection closed before the end of the body";
// A chunk size line longer than this cannot hold a sensible size and is refused.
inline constexpr std::size_t MAX_CHUNK_SIZE_LINE = 1024;

class BodyDecoder {
 public:
  using Sink = std::function<void(std::string_view)>;

  // Chunked when the head says so, else by its content length, else until the close. Fails
  // with INVALID_CONTENT_LENGTH.
  [[nodiscard]] static std::expected<BodyDecoder, std::string> for_head(const ResponseHead& head);

  // Passes the body bytes among `bytes` to `sink`; bytes after the end of the body are
  // ignored. Fails with INVALID_CHUNK_LENGTH or CHUNK_WITHOUT_END.
  [[nodiscard]] std::expected<void, std::string> take(std::string_view bytes, const Sink& sink);
  // The connection closed: fine for a body that runs until the close or whose last chunk
  // has come; BODY_CUT_SHORT otherwise.
  [[nodiscard]] std::expected<void, std::string> end_of_input() const;
  [[nodiscard]] bool done() const { return state_ == State::Done; }

 private:
  enum class State { UntilClose, Length, ChunkSize, ChunkData, ChunkCr, ChunkLf, Trailer, Done };

  explicit BodyDecoder(State state, std::uint64_t left = 0) : state_(state), left_(left) {}
  std::expected<void, std::string> end_chunk_size_line();

  State state_;
  std::uint64_t left_;  // Length and ChunkData: bytes still to come
  std::string line_;    // ChunkSize: the size line so far
  bool trailer_line_has_text_ = false;
};

}  // namespace stowlet::webpage
