/*
 * Decodes a response body piece by piece, wherever the reads happen to split it. The head selects
 * the starting state, take() moves through the states and hands body bytes to the sink, and
 * end_of_input() judges whether the connection may close there. Unfinished lines and remaining
 * counts stay in the decoder between calls.
 */
#include "webpage/internal/fetch_body.hpp"

#include <algorithm>
#include <charconv>

#include "base/try.hpp"

namespace stowlet::webpage {

std::expected<BodyDecoder, std::string> BodyDecoder::for_head(const ResponseHead& head) {
  // Chunked framing wins: a Content-Length beside it is not even parsed, so a bad one causes no
  // error here.
  if (head.chunked()) return BodyDecoder(State::ChunkSize);
  const std::optional<std::uint64_t> length = STOWLET_TRY(content_length(head));
  if (!length) return BodyDecoder(State::UntilClose);
  // A zero length must start as Done: no byte would ever arrive to move Length on, and a close
  // would count as cut short.
  return BodyDecoder(*length == 0 ? State::Done : State::Length, *length);
}

std::expected<void, std::string> BodyDecoder::end_chunk_size_line() {
  std::string_view text = line_;
  if (text.ends_with('\r')) text.remove_suffix(1);
  // "1a;x=y" becomes "1a", a chunk of 26 bytes.
  text = text.substr(0, text.find(';'));  // chunk extensions are ignored
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  std::uint64_t size = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size, 16);
  // Parsing stops at the first character that is not a hex digit, so the end check refuses "1g"
  // and "0x10"; a size beyond 64 bits sets the error.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::unexpected(std::string(INVALID_CHUNK_LENGTH));
  }
  line_.clear();
  left_ = size;
  state_ = size == 0 ? State::Trailer : State::ChunkData;
  return {};
}

std::expected<void, std::string> BodyDecoder::take(std::string_view bytes, const Sink& sink) {
  while (!bytes.empty() && state_ != State::Done) {
    switch (state_) {
      case State::UntilClose: sink(bytes); return {};
      case State::Length:
      case State::ChunkData: {
        // With 10 bytes left and 4 given, 4 go to the sink and 6 stay due for the next call.
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(left_, bytes.size()));
        sink(bytes.substr(0, count));
        bytes.remove_prefix(count);
        left_ -= count;
        if (left_ == 0) state_ = state_ == State::Length ? State::Done : State::ChunkCr;
        break;
      }
      case State::ChunkSize: {
        const auto newline = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, newline);
        // Checked before appending, so a line that never ends cannot grow the buffer past the
        // limit. Extensions count too.
        if (line_.size() + piece.size() > MAX_CHUNK_SIZE_LINE) {
          return std::unexpected(std::string(INVALID_CHUNK_LENGTH));
        }
        line_ += piece;
        if (newline == std::string_view::npos) return {};
        bytes.remove_prefix(newline + 1);
        STOWLET_TRY(end_chunk_size_line());
        break;
      }
      case State::ChunkCr:
      case State::ChunkLf:
        // CR and LF are separate states because a read may end between them.
        if (bytes.front() != (state_ == State::ChunkCr ? '\r' : '\n')) {
          return std::unexpected(std::string(CHUNK_WITHOUT_END));
        }
        bytes.remove_prefix(1);
        state_ = state_ == State::ChunkCr ? State::ChunkLf : State::ChunkSize;
        break;
      case State::Trailer: {
        // Trailer fields are skipped unread; the first empty line ends the body.
        const char c = bytes.front();
        bytes.remove_prefix(1);
        if (c == '\n') {
          if (!trailer_line_has_text_) state_ = State::Done;
          trailer_line_has_text_ = false;
        } else if (c != '\r') {
          trailer_line_has_text_ = true;
        }
        break;
      }
      case State::Done: break;
    }
  }
  return {};
}

std::expected<void, std::string> BodyDecoder::end_of_input() const {
  // After the last chunk all of the body is there, even when the close comes before the end
  // of the trailer section.
  if (state_ == State::UntilClose || state_ == State::Done || state_ == State::Trailer) return {};
  return std::unexpected(std::string(BODY_CUT_SHORT));
}

}  // namespace stowlet::webpage
