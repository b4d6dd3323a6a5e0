/*
 * Turns a POST request into decoded form fields, or into a refusal that pairs a fixed message with
 * an HTTP status. read_form tests the content type before it looks at the body, and
 * take_archive_form adds the token check and then the test for an archive. Each step hands on its
 * value or an error, and the first error ends the chain. No state is kept between requests.
 */
#include "server/internal/form_intake.hpp"

#include <algorithm>
#include <system_error>

#include <boost/url/parse.hpp>

#include "base/log.hpp"
#include "server/internal/log_target.hpp"
#include "base/ascii.hpp"
#include "base/try.hpp"
#include "server/internal/media_type.hpp"
#include "server/internal/token_check.hpp"

namespace stowlet::server {
namespace {

// The messages are string literals, so the view inside a RequestError stays valid however far the
// error is passed on.
constexpr RequestError MISSING_CONTENT_TYPE{"Missing Content-Type", 400};
constexpr RequestError UNPARSEABLE_CONTENT_TYPE{"Unable to parse content type", 415};
constexpr RequestError UNSUPPORTED_MEDIA_TYPE{"Unsupported media type", 415};
constexpr RequestError UNSUPPORTED_CHARSET{"Unsupported character set", 415};
constexpr RequestError BODY_TOO_LARGE{"POST body exceeded maximum size", 413};
constexpr RequestError BODY_UNREADABLE{"Unable to read POST body", 500};
constexpr RequestError INVALID_URL{"Invalid URL", 400};

}  // namespace

std::expected<void, RequestError> check_content_type(const http::Request& request) {
  const std::string* value = request.header(http::CONTENT_TYPE);
  if (value == nullptr) return std::unexpected(MISSING_CONTENT_TYPE);
  const auto media = parse_media_type(*value);
  if (!media) return std::unexpected(UNPARSEABLE_CONTENT_TYPE);
  if (!base::iequals(media->type, "application") || !base::iequals(media->subtype, "x-www-form-urlencoded")) {
    return std::unexpected(UNSUPPORTED_MEDIA_TYPE);
  }
  // The first charset parameter decides, and having none is accepted: "Charset=UTF-8" passes,
  // while "charset=latin1" is refused with 415.
  const auto charset = std::find_if(media->parameters.begin(), media->parameters.end(),
                                    [](const auto& parameter) { return base::iequals(parameter.name, "charset"); });
  if (charset != media->parameters.end() && !base::iequals(charset->value, "utf-8")) {
    return std::unexpected(UNSUPPORTED_CHARSET);
  }
  return {};
}

std::expected<std::string_view, RequestError> read_body(const http::Request& request) {
  switch (request.body_status) {
    // The result is a view, not a copy, so it must not be used after the request's body is gone.
    case http::BodyStatus::Complete: return request.body;
    case http::BodyStatus::OverLimit:
      STOWLET_ERROR(LOG_TARGET, "POST body exceeded maximum size");
      return std::unexpected(BODY_TOO_LARGE);
    case http::BodyStatus::Failed:
      STOWLET_ERROR(LOG_TARGET, "Unable to read POST body: {}", request.body_error.message());
      return std::unexpected(BODY_UNREADABLE);
    case http::BodyStatus::Unread:
      // The route reads no body for this request; its content type decided so first.
      STOWLET_ERROR(LOG_TARGET, "Unable to read POST body: the body was not read");
      return std::unexpected(BODY_UNREADABLE);
  }
  // Reached only for a status that matches no case above; without it control would run off the end
  // of a function that must return a value.
  return std::unexpected(BODY_UNREADABLE);
}

const std::string* last_field(const std::vector<base::FormField>& fields, std::string_view name) {
  // Walking backwards makes the last duplicate win: "token=a&token=b" yields "b". The pointer
  // refers into `fields`, so it holds only while that vector lives unchanged.
  for (auto field = fields.rbegin(); field != fields.rend(); ++field) {
    if (field->name == name) return &field->value;
  }
  return nullptr;
}

std::expected<std::vector<base::FormField>, RequestError> read_form(const http::Request& request) {
  STOWLET_TRY(check_content_type(request));
  return base::decode_form(STOWLET_TRY(read_body(request)));
}

std::expected<std::vector<base::FormField>, RequestError> take_archive_form(const http::Request& request,
                                                                            std::string_view private_token,
                                                                            const archive::Archive* archive) {
  auto fields = STOWLET_TRY(read_form(request));
  // The token is tested before the archive, so a request with a wrong token gets the token's
  // refusal even when there is no archive.
  STOWLET_TRY(check_token(last_field(fields, "token"), private_token));
  if (archive == nullptr) return std::unexpected(NO_ARCHIVE);
  return fields;
}

std::expected<boost::urls::url, RequestError> parse_url_field(const std::string* url) {
  if (url == nullptr) return std::unexpected(INVALID_URL);
  // RFC 3986 section 3 "URI": relative references are refused.
  const auto parsed = boost::urls::parse_uri(*url);
  if (!parsed) return std::unexpected(INVALID_URL);
  boost::urls::url text(*parsed);
  // Schemes are case-insensitive (RFC 3986 section 6.2.2.1).
  text.normalize_scheme();
  return text;
}

}  // namespace stowlet::server
