// The input steps shared by the form endpoints: the Content-Type test, the body as the HTTP
// component read it under the size limit, decoding it as an HTML form, and the url field. Run
// them in that order, then the token check (token_check.hpp); the first RequestError ends the
// intake, and the endpoint turns it into its own answer with the error's status.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <boost/url/url.hpp>

#include "base/form.hpp"
#include "http/message.hpp"
#include "server/internal/request_error.hpp"

namespace stowlet::archive {
class Archive;
}

namespace stowlet::server {

// The largest form body accepted; the HTTP component reads no more of one.
inline constexpr std::size_t MAX_BODY_SIZE = 1048576;

// Accepts application/x-www-form-urlencoded (ASCII case ignored) with no charset parameter or
// charset utf-8. Refuses with "Missing Content-Type" (400), "Unable to parse content type",
// "Unsupported media type" or "Unsupported character set" (415). Never touches the body.
[[nodiscard]] std::expected<void, RequestError> check_content_type(const http::Request& request);

// The whole body as the HTTP component read it (sending "100 Continue" when the client asked
// for it), up to MAX_BODY_SIZE bytes when the server set that as its limit. Refuses with "POST
// body exceeded maximum size" (413) for a longer body and with "Unable to read POST body" (500)
// when it could not be read (a stalled client, malformed framing); both are logged as errors.
[[nodiscard]] std::expected<std::string_view, RequestError> read_body(const http::Request& request);

// The value of the last field with exactly this name, or null.
[[nodiscard]] const std::string* last_field(const std::vector<base::FormField>& fields, std::string_view name);

// check_content_type, read_body and decode_form (base/form.hpp) in that order.
[[nodiscard]] std::expected<std::vector<base::FormField>, RequestError> read_form(const http::Request& request);

// What the archive's routes answer, once the token has passed, when the service has none.
inline constexpr RequestError NO_ARCHIVE{"No archive", 404};
// What they answer when the archive cannot be read (the reason is logged).
inline constexpr RequestError UNREADABLE_ARCHIVE{"Unable to read archive", 500};

// read_form, the token check (token_check.hpp), then NO_ARCHIVE when `archive` is null: the
// intake of the archive's routes.
[[nodiscard]] std::expected<std::vector<base::FormField>, RequestError> take_archive_form(
    const http::Request& request, std::string_view private_token, const archive::Archive* archive);

// The "url" field of the link endpoints: an absolute URI by RFC 3986 (a scheme is required, a
// fragment allowed, nothing trimmed), its scheme lower-cased, so that its text is the one an
// addition stores. "Invalid URL" (400) for a missing field and for any other text.
[[nodiscard]] std::expected<boost::urls::url, RequestError> parse_url_field(const std::string* url);

}  // namespace stowlet::server
