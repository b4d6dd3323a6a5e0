// Reads one request out of the bytes a connection receives, with no socket and no clock: the
// optional empty line before it, the head under its size limit, the request line's form and
// the head checks, then, when the owner wants it, the body (either framing) into the request
// up to a limit. The connection feeds it what it has read and does the I/O and the timing;
// tests and the fuzzer feed it bytes directly.
//
//   RequestReader reader(request, MAX_HEAD_SIZE);
//   auto head = reader.take_head(bytes);   // consume head.used bytes; NeedMore: read more
//   if (head.progress == Progress::Done && reader.body_follows()) reader.expect_body(limit);
//   auto body = reader.take_body(bytes);   // Done: request.body_status says how it ended
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "http/message.hpp"
#include "http/internal/request_checks.hpp"
#include "http/internal/request_parser.hpp"

namespace stowlet::http {

class RequestReader {
 public:
  enum class Progress {
    NeedMore,  // every byte given was taken or must wait for more
    Done,      // the head (or the body) is complete; bytes after it were not taken
    Refused,   // the head was refused (refusal()), or the body failed (its request's body_error)
  };
  struct Step {
    Progress progress;
    std::size_t used;  // bytes taken from the front of what was given; the caller drops them
  };

  // Fills `request`, which must outlive the reader; heads over `max_head_size` are 431.
  RequestReader(Request& request, std::size_t max_head_size);
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  // Reads the head from the front of `bytes`, which hold everything received and not yet
  // taken. Refused: 431 for a head over the limit, 505 for a well-formed line of another
  // version, 400 for any other malformed head, and what check_head refuses. Done: the head is
  // in the request and passed the checks.
  [[nodiscard]] Step take_head(std::string_view bytes);
  [[nodiscard]] const Refusal& refusal() const { return refusal_; }
  // The version of the request line as soon as it has been read (0 before), for the answer to
  // a refused head.
  [[nodiscard]] int request_line_version() const { return parser_.request_line_version(); }

  // After the head: whether a body is framed, its declared length if it has one, and whether
  // the whole request (a body included) has been read.
  [[nodiscard]] bool body_follows() const { return !parser_.is_done(); }
  [[nodiscard]] std::optional<std::uint64_t> content_length() const;
  [[nodiscard]] bool complete() const { return parser_.is_done(); }

  // The body is to be read: up to `limit` bytes into the request's body, and no further.
  void expect_body(std::size_t limit);
  // Reads body bytes from the front of `bytes`. Done: body_status is Complete, or OverLimit
  // (more than the limit was sent; the body is emptied). Refused: Failed, with body_error the
  // framing's fault, or message_size when a chunk-size line or the trailer would not fit in
  // max_head_size.
  [[nodiscard]] Step take_body(std::string_view bytes);

 private:
  Step refuse(Refusal refusal, std::size_t used);
  Step fail_body(std::error_code error, std::size_t used);

  Request& request_;
  RequestParser parser_;
  std::size_t max_head_size_;
  std::size_t body_limit_ = 0;
  Refusal refusal_{400, {}};
  bool skipped_empty_line_ = false;
  bool line_checked_ = false;
};

}  // namespace stowlet::http
