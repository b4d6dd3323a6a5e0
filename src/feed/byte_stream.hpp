// The byte sink the Atom writer writes to, with an in-memory form. The feed store's file form
// lives in file_stream.hpp.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace stowlet::feed {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Takes all of `bytes`, or fails with the underlying error.
  [[nodiscard]] virtual std::expected<void, std::error_code> write(std::string_view bytes) = 0;
};

}  // namespace stowlet::feed
