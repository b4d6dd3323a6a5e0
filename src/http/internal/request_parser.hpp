// Beast's HTTP/1 request parser with our own callbacks: the head goes straight into a Request,
// and body bytes are appended to a string up to a limit, after which the parser takes no more.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/beast/http/basic_parser.hpp>

#include "http/message.hpp"

namespace stowlet::http {

class RequestParser : public boost::beast::http::basic_parser<true> {
 public:
  RequestParser(Request& request, std::size_t max_head_size) : request_(request) {
    header_limit(static_cast<std::uint32_t>(max_head_size));
    // The body is bounded by set_body_sink's limit instead, which stops reading rather than
    // failing, so that the handler can answer with its own status.
    body_limit(boost::none);
  }

  // Body bytes go to the end of `sink` until it holds `limit` bytes.
  void set_body_sink(std::string& sink, std::size_t limit) {
    sink_ = &sink;
    limit_ = limit;
  }
  // Whether the sink holds `limit` bytes; the parser must not be given more then.
  [[nodiscard]] bool body_full() const { return sink_ != nullptr && sink_->size() >= limit_; }

  // The version from the request line, known as soon as the line was parsed (0 before).
  [[nodiscard]] int request_line_version() const { return version_; }

 private:
  using string_view = boost::beast::string_view;
  using error_code = boost::beast::error_code;

  void on_request_impl(boost::beast::http::verb, string_view method, string_view target, int version,
                       error_code&) override {
    request_.method.assign(method.data(), method.size());
    request_.target.assign(target.data(), target.size());
    version_ = version;
    request_.version = static_cast<unsigned>(version);
  }
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(boost::beast::http::field, string_view name, string_view value, error_code&) override {
    // Trailer fields of a chunked body arrive here too; only the head's fields are kept.
    if (head_done_) return;
    request_.headers.push_back({std::string(name.data(), name.size()), std::string(value.data(), value.size())});
  }
  void on_header_impl(error_code&) override { head_done_ = true; }
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(string_view body, error_code&) override { return take(body); }
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override { return take(body); }
  void on_finish_impl(error_code&) override {}

  std::size_t take(string_view body) {
    if (sink_ == nullptr) return 0;
    const std::size_t count = std::min(body.size(), limit_ - std::min(limit_, sink_->size()));
    sink_->append(body.data(), count);
    return count;
  }

  Request& request_;
  std::string* sink_ = nullptr;
  std::size_t limit_ = 0;
  int version_ = 0;
  bool head_done_ = false;
};

}  // namespace stowlet::http
