// What a client hears when the HTTP component refuses its request before any handler ran: the
// service is busy or stopping, and the request may be sent again later.
#pragma once

#include "http/answer.hpp"
#include "http/message.hpp"

namespace stowlet::server {

// 503 "Failed: {why}" in plain text, with Retry-After and the form endpoints' CORS header.
[[nodiscard]] http::Response unavailable_answer(http::Unavailable reason);

// The same for a route that answers in JSON: 503 with Retry-After and the JSON endpoints'
// refusal document, {"status":"error","message":WHY}.
[[nodiscard]] http::Response json_unavailable_answer(http::Unavailable reason);

}  // namespace stowlet::server
