// Beast's HTTP/1 request parser with our own callbacks: the head goes straight into a Request,
// and body bytes are copied into whatever buffer the current body read supplies.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include <boost/beast/http/basic_parser.hpp>

#include "server/http/message.hpp"

namespace stowlet::server::http {

class RequestParser : public boost::beast::http::basic_parser<true> {
 public:
  explicit RequestParser(Request& request, std::size_t max_head_size) : request_(request) {
    header_limit(static_cast<std::uint32_t>(max_head_size));
    // The endpoints enforce their own body limits while they read.
    body_limit(boost::none);
  }

  // Where the next body bytes go; body_bytes() counts what has been placed there since.
  void set_body_target(std::span<char> target) {
    target_ = target;
    filled_ = 0;
  }
  [[nodiscard]] std::size_t body_bytes() const { return filled_; }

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
    const std::size_t count = std::min(body.size(), target_.size() - filled_);
    if (count > 0) std::memcpy(target_.data() + filled_, body.data(), count);
    filled_ += count;
    return count;
  }

  Request& request_;
  std::span<char> target_;
  std::size_t filled_ = 0;
  int version_ = 0;
  bool head_done_ = false;
};

}  // namespace stowlet::server::http
