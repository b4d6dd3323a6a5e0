// A request body for handler tests: fixed bytes in pieces of a chosen size, or an endless
// stream, with failures injected at chosen reads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <system_error>

#include "server/form_intake.hpp"
#include "http/message.hpp"

namespace stowlet::server {

// Serves `data` in pieces of at most `chunk` bytes, or endless 'a' bytes; a read numbered in
// `failures` (counting from 0) fails with that error instead. An endless body gives up with an
// error after 4 MiB, so a reader that ignores the size limit still ends.
class FakeBody : public http::BodyReader {
 public:
  explicit FakeBody(std::string data, std::size_t chunk = BODY_READ_STEP) : data_(std::move(data)), chunk_(chunk) {}
  static FakeBody endless() {
    FakeBody body("");
    body.endless_ = true;
    return body;
  }

  std::expected<std::size_t, std::error_code> read(std::span<char> buffer) override {
    const int number = reads++;
    largest_request = std::max(largest_request, buffer.size());
    if (auto failure = failures.find(number); failure != failures.end()) return std::unexpected(failure->second);
    if (endless_) {
      if (delivered >= 4 * MAX_BODY_SIZE) return std::unexpected(std::make_error_code(std::errc::io_error));
      const auto count = std::min(buffer.size(), chunk_);
      std::fill_n(buffer.data(), count, 'a');
      delivered += count;
      return count;
    }
    const auto count = std::min({buffer.size(), chunk_, data_.size() - delivered});
    std::copy_n(data_.data() + delivered, count, buffer.data());
    delivered += count;
    return count;
  }

  std::map<int, std::error_code> failures;
  int reads = 0;
  std::size_t delivered = 0;
  std::size_t largest_request = 0;

 private:
  std::string data_;
  std::size_t chunk_;
  bool endless_ = false;
};

}  // namespace stowlet::server
