// The response head as the page fetch reads it: the status line split at spaces, the header
// fields keyed by lower-case name (last value wins), the line limits checked as bytes arrive
// and the UTF-8 test. Push the received bytes through ResponseHeadReader::take until the head
// is complete; what follows it is the body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace stowlet::webpage {

// The status line may hold this many bytes, its CR included and its LF not.
inline constexpr std::size_t MAX_STATUS_LINE = 1024;
// Each header line takes its length plus two bytes from this budget; every later line of the
// head (the empty one ending it included) may hold no more than what is left of it.
inline constexpr std::size_t MAX_HEADER_SECTION = 8192;

// The status given to a response whose status line has no numeric code, with its reason.
inline constexpr std::int32_t NO_STATUS_LINE_STATUS = 503;
inline constexpr std::string_view NO_STATUS_LINE_REASON = "Server did not provide a status line";

inline constexpr std::string_view STATUS_LINE_TOO_LONG = "the status line length exceeded its limit of 1024 bytes";
inline constexpr std::string_view HEADERS_TOO_LARGE =
    "the total size of the header lines exceeded its limit of 8192 bytes";
inline constexpr std::string_view INVALID_UTF8 = "response contained invalid utf-8 where valid utf-8 was expected";
inline constexpr std::string_view INVALID_CONTENT_LENGTH = "the content length is not a valid size";

struct ResponseHead {
  std::int32_t status = 0;
  std::string reason;
  std::map<std::string, std::string> fields;  // lower-case names

  [[nodiscard]] const std::string* field(std::string_view lower_case_name) const;
  // True when "transfer-encoding", trimmed and lower-cased, is exactly "chunked".
  [[nodiscard]] bool chunked() const;
};

class ResponseHeadReader {
 public:
  // Consumes bytes up to the end of the head and returns how many it took (all of them while
  // the head goes on). Fails with STATUS_LINE_TOO_LONG, HEADERS_TOO_LARGE or INVALID_UTF8.
  [[nodiscard]] std::expected<std::size_t, std::string> take(std::string_view bytes);
  // The connection closed: what was received of the current line is its last line and the
  // head ends there. With nothing received at all, the status line is empty (status 503).
  [[nodiscard]] std::expected<void, std::string> end_of_input();

  [[nodiscard]] bool complete() const { return complete_; }
  [[nodiscard]] const ResponseHead& head() const { return head_; }

 private:
  std::expected<void, std::string> end_line();

  ResponseHead head_;
  std::string line_;  // the current line without its LF
  std::size_t budget_ = MAX_HEADER_SECTION;
  bool status_line_seen_ = false;
  bool complete_ = false;
};

// Splits "VERSION SP CODE SP REASON": the version is ignored, the reason is everything after
// the second space (possibly empty). A code that is not a decimal number gives 503 with
// NO_STATUS_LINE_REASON.
void parse_status_line(std::string_view line, ResponseHead& head);

// The body length the head announces when it is not chunked: the trimmed "content-length",
// absent when there is none, INVALID_CONTENT_LENGTH when it is not a decimal number.
[[nodiscard]] std::expected<std::optional<std::uint64_t>, std::string> content_length(const ResponseHead& head);

}  // namespace stowlet::webpage
