/*
 * Turns a refusal reason into a complete 503 answer, as plain text or as JSON. Both forms take
 * their sentence from one switch and their Retry-After from one constant, so they cannot disagree.
 */
#include "server/internal/unavailable.hpp"

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "http/options.hpp"
#include "server/internal/json_answer.hpp"
#include "server/internal/response_headers.hpp"

namespace stowlet::server {
namespace {

std::string_view why(http::Unavailable reason) {
  switch (reason) {
    case http::Unavailable::BodyBudget: return "Too many requests at once, try again later";
    case http::Unavailable::QueueFull: return "Too many links waiting, try again later";
    case http::Unavailable::Stopping: return "Service is stopping";
  }
  // Reached only by a value outside the enumerators. With no default case, compilers can still
  // warn when a new reason is left out above.
  return "Service is stopping";
}

}  // namespace

http::Response unavailable_answer(http::Unavailable reason) {
  // QueueFull, for example, gives "Failed: Too many links waiting, try again later" and a newline.
  auto response = http::Response::text(fmt::format("Failed: {}\n", why(reason)));
  response.status = 503;
  response.add_header("Retry-After", std::to_string(http::RETRY_AFTER.count()));
  response.add_header(ALLOW_ANY_ORIGIN);
  return response;
}

http::Response json_unavailable_answer(http::Unavailable reason) {
  // The refusal document carries the CORS header already.
  auto response = json_refusal(RequestError{why(reason), 503});
  response.add_header("Retry-After", std::to_string(http::RETRY_AFTER.count()));
  return response;
}

}  // namespace stowlet::server
