/*
 * Builds a response head from bytes that arrive in pieces of any size. ResponseHeadReader::take
 * collects them in line_ and passes each finished line to end_line, which reads the first as the
 * status line and the others as fields until an empty line completes the head. end_of_input closes
 * a head that the peer cut off. Once the head is there, chunked() and content_length() read from
 * its fields how the body is framed.
 */
#include "webpage/internal/fetch_head.hpp"

#include <algorithm>
#include <charconv>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "base/try.hpp"

namespace stowlet::webpage {

// The name must be in lower case, as end_line stores it. A field with an empty value gives a
// pointer to an empty string, an absent one nullptr.
const std::string* ResponseHead::field(std::string_view lower_case_name) const {
  const auto found = fields.find(std::string(lower_case_name));
  return found == fields.end() ? nullptr : &found->second;
}

bool ResponseHead::chunked() const {
  const std::string* value = field("transfer-encoding");
  return value != nullptr && base::ascii_lowercase(base::trim_ascii(*value)) == "chunked";
}

// "HTTP/1.1 404 Not Found" gives 404 and "Not Found"; "HTTP/1.1 200" gives an empty reason. The
// first word is not checked. A code such as "20x", or one too large for 32 bits, gets the
// substitute status instead of an error.
void parse_status_line(std::string_view line, ResponseHead& head) {
  const auto first = line.find(' ');
  std::string_view code;
  std::string_view reason;
  if (first != std::string_view::npos) {
    const std::string_view rest = line.substr(first + 1);
    const auto second = rest.find(' ');
    code = rest.substr(0, second);
    if (second != std::string_view::npos) reason = rest.substr(second + 1);
  }
  std::int32_t status = 0;
  const auto [end, error] = std::from_chars(code.data(), code.data() + code.size(), status);
  // from_chars takes a leading minus sign; a status code is digits only.
  if (code.empty() || code.front() == '-' || error != std::errc() || end != code.data() + code.size()) {
    head.status = NO_STATUS_LINE_STATUS;
    head.reason = std::string(NO_STATUS_LINE_REASON);
    return;
  }
  head.status = status;
  head.reason = std::string(reason);
}

// Returns how many bytes belong to the head: of "HTTP/1.1 200 OK\r\n\r\nabc" it takes 19 and
// leaves "abc" to the caller as body.
std::expected<std::size_t, std::string> ResponseHeadReader::take(std::string_view bytes) {
  std::size_t taken = 0;
  while (taken < bytes.size() && !complete_) {
    const std::string_view rest = bytes.substr(taken);
    const auto newline = rest.find('\n');
    const std::string_view piece = rest.substr(0, newline);
    // A line is refused as soon as it holds its limit and another byte (other than its LF)
    // arrives; its CR counts like any other byte.
    const std::size_t limit = status_line_seen_ ? budget_ : MAX_STATUS_LINE;
    if (line_.size() + piece.size() > limit) {
      return std::unexpected(std::string(status_line_seen_ ? HEADERS_TOO_LARGE : STATUS_LINE_TOO_LONG));
    }
    line_ += piece;
    if (newline == std::string_view::npos) return bytes.size();
    taken += newline + 1;
    STOWLET_TRY(end_line());
  }
  return taken;
}

std::expected<void, std::string> ResponseHeadReader::end_of_input() {
  if (complete_) return {};
  // An unfinished last line counts as a line. With no input at all, the empty line is read as the
  // status line and yields the substitute status.
  if (!line_.empty() || !status_line_seen_) STOWLET_TRY(end_line());
  complete_ = true;
  return {};
}

std::expected<void, std::string> ResponseHeadReader::end_line() {
  std::string_view text = line_;
  if (text.ends_with('\r')) text.remove_suffix(1);
  if (!base::is_valid_utf8(text)) return std::unexpected(std::string(INVALID_UTF8));
  if (!status_line_seen_) {
    status_line_seen_ = true;
    parse_status_line(text, head_);
  } else if (text.empty()) {
    complete_ = true;
  } else {
    // Each line costs its text plus 2 for CRLF, even when it ended in a bare LF. The min keeps the
    // unsigned budget from wrapping: a 4-byte line with 5 left costs 6 and leaves 0.
    budget_ -= std::min(budget_, text.size() + 2);
    if (const auto colon = text.find(':'); colon != std::string_view::npos) {
      std::string_view value = text.substr(colon + 1);
      if (value.starts_with(' ')) value.remove_prefix(1);
      // A repeated field replaces the earlier value. A line without a colon is skipped, though it
      // has used up budget.
      head_.fields.insert_or_assign(base::ascii_lowercase(text.substr(0, colon)), std::string(value));
    }
  }
  line_.clear();
  return {};
}

// An absent field is nullopt, a malformed one an error: "12, 12" stops at the comma, and
// 18446744073709551616 no longer fits 64 bits.
std::expected<std::optional<std::uint64_t>, std::string> content_length(const ResponseHead& head) {
  const std::string* value = head.field("content-length");
  if (value == nullptr) return std::nullopt;
  const std::string_view digits = base::trim_ascii(*value);
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return std::unexpected(std::string(INVALID_CONTENT_LENGTH));
  }
  return length;
}

}  // namespace stowlet::webpage
