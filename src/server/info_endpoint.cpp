/*
 * Answers a request with a small JSON document: status and version if the form's token is
 * accepted, otherwise status and the error's message. Both outcomes share the serialisation and
 * the headers, so a client can parse either the same way.
 */
#include "server/info_endpoint.hpp"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "base/constants.hpp"
#include "base/try.hpp"
#include "server/form_intake.hpp"
#include "server/token_check.hpp"
#include "server/response_headers.hpp"

namespace stowlet::server {
namespace {

// An error from reading the form comes back before the token is looked at.
std::expected<void, RequestError> authorise(const http::Request& request, std::string_view private_token) {
  const auto fields = STOWLET_TRY(read_form(request));
  return check_token(last_field(fields, "token"), private_token);
}

}  // namespace

http::Response handle_info(const http::Request& request, std::string_view private_token) {
  const auto authorised = authorise(request, private_token);
  boost::json::object document;
  if (authorised) {
    document["status"] = "ok";
    document["version"] = base::VERSION;
  } else {
    document["status"] = "error";
    document["message"] = authorised.error().message;
  }
  // serialize writes RFC 8259 JSON without any white space.
  auto response = http::Response::text(boost::json::serialize(document));
  // Only a refusal replaces the status that Response::text set.
  if (!authorised) response.status = authorised.error().status;
  response.add_header(CONTENT_TYPE_JSON);
  response.add_header(ALLOW_ANY_ORIGIN);
  return response;
}

}  // namespace stowlet::server
