#include "http/internal/request_reader.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

namespace stowlet::http {
namespace {

namespace beast = boost::beast;

}  // namespace

RequestReader::RequestReader(Request& request, std::size_t max_head_size)
    : request_(request), parser_(request, max_head_size), max_head_size_(max_head_size) {}

RequestReader::Step RequestReader::refuse(Refusal refusal, std::size_t used) {
  refusal_ = refusal;
  return {Progress::Refused, used};
}

RequestReader::Step RequestReader::take_head(std::string_view bytes) {
  std::size_t taken = 0;
  while (taken < bytes.size()) {
    const std::string_view rest = bytes.substr(taken);
    if (!skipped_empty_line_) {
      // RFC 9112 section 2.2: one empty line before the request line is ignored.
      if (rest == "\r") break;
      skipped_empty_line_ = true;
      if (rest.starts_with("\r\n")) {
        taken += 2;
        continue;
      }
    }
    beast::error_code error;
    // Beast takes the request line, then the fields, each only once it has all of it.
    const auto used = parser_.put(boost::asio::buffer(rest.data(), rest.size()), error);
    const bool refused = error && error != beast::http::error::need_more;
    if (error == beast::http::error::header_limit) return refuse({431, {}}, taken);
    if (!line_checked_ && (refused || used > 0)) {
      // Beast took or refused the request line; its form decides between 400 and 505.
      line_checked_ = true;
      const auto line = classify_request_line(rest);
      if (line == RequestLine::OtherVersion) return refuse({505, VERSION_NOT_SUPPORTED_TEXT}, taken);
      if (line != RequestLine::Supported) return refuse({400, {}}, taken);
    }
    if (refused) return refuse({400, {}}, taken);
    taken += used;
    if (error) break;
    if (parser_.is_header_done()) {
      if (const auto refusal = check_head(request_)) return refuse(*refusal, taken);
      return {Progress::Done, taken};
    }
  }
  return {Progress::NeedMore, taken};
}

std::optional<std::uint64_t> RequestReader::content_length() const {
  const auto length = parser_.content_length();
  if (!length) return std::nullopt;
  return *length;
}

void RequestReader::expect_body(std::size_t limit) {
  body_limit_ = limit;
  // One byte past the limit tells a body at the limit from a longer one.
  parser_.set_body_sink(request_.body, limit + 1);
}

RequestReader::Step RequestReader::fail_body(std::error_code error, std::size_t used) {
  request_.body.clear();
  request_.body_status = BodyStatus::Failed;
  request_.body_error = error;
  return {Progress::Refused, used};
}

RequestReader::Step RequestReader::take_body(std::string_view bytes) {
  std::size_t taken = 0;
  while (taken < bytes.size() && !parser_.is_done() && !parser_.body_full()) {
    const std::string_view rest = bytes.substr(taken);
    beast::error_code error;
    const auto used = parser_.put(boost::asio::buffer(rest.data(), rest.size()), error);
    taken += used;
    if (error == beast::http::error::need_more) {
      // Only a chunk-size line with its extensions, or the trailer section, waits whole; each
      // may be as long as a head, no longer.
      if (bytes.size() - taken >= max_head_size_)
        return fail_body(std::make_error_code(std::errc::message_size), taken);
      break;
    }
    if (error) return fail_body(error, taken);
  }
  if (parser_.body_full()) {
    request_.body.clear();
    request_.body_status = BodyStatus::OverLimit;
    return {Progress::Done, taken};
  }
  if (parser_.is_done()) return {Progress::Done, taken};
  return {Progress::NeedMore, taken};
}

}  // namespace stowlet::http
