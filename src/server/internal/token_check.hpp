// The private-token check of the form endpoints: the last "token" field must equal the private
// token, compared in constant time so that the time taken shows nothing of the secret.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "server/internal/request_error.hpp"

namespace stowlet::server {

// Byte-for-byte equality that always walks the whole of `secret`, so the time taken does not
// show where, or whether, the texts differ.
[[nodiscard]] bool constant_time_equal(std::string_view given, std::string_view secret);

// Authorises a request by its last "token" field: "Missing token" (400) without one, "Invalid
// token" (401) unless it equals the private token byte for byte (compared in constant time).
[[nodiscard]] std::expected<void, RequestError> check_token(const std::string* token, std::string_view private_token);

}  // namespace stowlet::server
