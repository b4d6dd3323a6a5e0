/*
 * Runs the form intake and then the token check, and answers with the version only when both pass;
 * the first refusal becomes the JSON error instead.
 */
#include "server/internal/info_endpoint.hpp"

#include <boost/json/object.hpp>

#include "base/constants.hpp"
#include "base/try.hpp"
#include "server/internal/form_intake.hpp"
#include "server/internal/json_answer.hpp"
#include "server/internal/token_check.hpp"

namespace stowlet::server {
namespace {

std::expected<void, RequestError> authorise(const http::Request& request, std::string_view private_token) {
  const auto fields = STOWLET_TRY(read_form(request));
  // With a repeated field the last one counts, so token=a&token=b checks b; a form without the
  // field passes null to check_token.
  return check_token(last_field(fields, "token"), private_token);
}

}  // namespace

http::Response handle_info(const http::Request& request, std::string_view private_token) {
  const auto authorised = authorise(request, private_token);
  if (!authorised) return json_refusal(authorised.error());
  boost::json::object document;
  document["status"] = "ok";
  document["version"] = base::VERSION;
  return json_answer(document, 200);
}

}  // namespace stowlet::server
