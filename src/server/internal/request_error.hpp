// Why a request to a form endpoint was refused: a fixed message and the HTTP status to answer
// with. Each endpoint turns it into its own answer.
#pragma once

#include <cstdint>
#include <string_view>

namespace stowlet::server {

struct RequestError {
  std::string_view message;
  std::uint16_t status;
  friend bool operator==(const RequestError&, const RequestError&) = default;
};

}  // namespace stowlet::server
