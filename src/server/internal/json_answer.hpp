// The answer shape of the endpoints that answer in JSON (POST /info and POST /list): a compact
// document with "Content-Type: application/json" and "Access-Control-Allow-Origin: *", so that
// pages of any origin can read it, and the refusal document they share.
#pragma once

#include <cstdint>

#include <boost/json/value.hpp>

#include "http/message.hpp"
#include "server/internal/request_error.hpp"

namespace stowlet::server {

// `document` as RFC 8259 JSON without white space, with `status`.
[[nodiscard]] http::Response json_answer(const boost::json::value& document, std::uint16_t status);

// {"status":"error","message":MESSAGE} with the refusal's status.
[[nodiscard]] http::Response json_refusal(const RequestError& error);

}  // namespace stowlet::server
