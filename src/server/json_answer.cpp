/*
 * Turns a JSON document, or a refusal wrapped in one, into a complete HTTP response that pages of
 * any origin may read.
 */
#include "server/internal/json_answer.hpp"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "server/internal/response_headers.hpp"

namespace stowlet::server {

http::Response json_answer(const boost::json::value& document, std::uint16_t status) {
  // serialize writes RFC 8259 JSON without any white space.
  auto response = http::Response::text(boost::json::serialize(document));
  response.status = status;
  // Response::text has already set a plain-text Content-Type; this line replaces its value.
  response.add_header(CONTENT_TYPE_JSON);
  response.add_header(ALLOW_ANY_ORIGIN);
  return response;
}

http::Response json_refusal(const RequestError& error) {
  boost::json::object document;
  document["status"] = "error";
  document["message"] = error.message;
  return json_answer(document, error.status);
}

}  // namespace stowlet::server
