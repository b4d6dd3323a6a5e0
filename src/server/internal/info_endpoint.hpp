// POST /info: lets a client of any origin check its address and private token and learn the
// version, without changing anything. Answers with a compact JSON object of two strings.
#pragma once

#include <string_view>

#include "http/message.hpp"

namespace stowlet::server {

// 200 {"status":"ok","version":VERSION} once the form's token is right; otherwise the form
// intake's refusal status with {"status":"error","message":MESSAGE}. Always application/json
// with "Access-Control-Allow-Origin: *".
[[nodiscard]] http::Response handle_info(const http::Request& request, std::string_view private_token);

}  // namespace stowlet::server
