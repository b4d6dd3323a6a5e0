// The input steps shared by the two POST endpoints: the Content-Type test, reading the body
// under a size limit, decoding it as an HTML form, and the private-token check. Run them in
// that order (read_form runs the first three); the first RequestError ends the intake, and
// the endpoint turns it into its own answer with the error's status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/url/url.hpp>

#include "base/form.hpp"
#include "http/message.hpp"

namespace stowlet::server {

// Why a form request was refused: a fixed message and the HTTP status to answer with.
struct RequestError {
  std::string_view message;
  std::uint16_t status;
  friend bool operator==(const RequestError&, const RequestError&) = default;
};

// The largest form body accepted; the HTTP component reads no more of one.
inline constexpr std::size_t MAX_BODY_SIZE = 1048576;

// A media type as RFC 9110 section 8.3.1 defines it; type and subtype as written, parameter
// values unquoted (quoted-pair escapes resolved).
struct MediaType {
  struct Parameter {
    std::string name;
    std::string value;
  };
  std::string type;
  std::string subtype;
  std::vector<Parameter> parameters;
};

// Parses a Content-Type field value; nullopt when it is not a media type.
[[nodiscard]] std::optional<MediaType> parse_media_type(std::string_view text);

// Accepts application/x-www-form-urlencoded (ASCII case ignored) with no charset parameter or
// charset utf-8. Refuses with "Missing Content-Type" (400), "Unable to parse content type",
// "Unsupported media type" or "Unsupported character set" (415). Never touches the body.
[[nodiscard]] std::expected<void, RequestError> check_content_type(const http::Request& request);

// The whole body as the HTTP component read it (sending "100 Continue" when the client asked
// for it), up to MAX_BODY_SIZE bytes when the server set that as its limit. Refuses with "POST
// body exceeded maximum size" (413) for a longer body and with "Unable to read POST body" (500)
// when it could not be read (a stalled client, malformed framing); both are logged as errors.
[[nodiscard]] std::expected<std::string_view, RequestError> read_body(const http::Request& request);

// The (name, value) pairs of an application/x-www-form-urlencoded body, in order, decoded as
// the WHATWG URL Standard does (section 5.1): "+" is a space, a "%" without two hex digits stays,
// invalid UTF-8 becomes U+FFFD. Cannot fail.
using stowlet::decode_form;
using FormField = stowlet::FormField;

// The value of the last field with exactly this name, or null.
[[nodiscard]] const std::string* last_field(const std::vector<FormField>& fields, std::string_view name);

// check_content_type, read_body and decode_form in that order.
[[nodiscard]] std::expected<std::vector<FormField>, RequestError> read_form(const http::Request& request);

// The "url" field of the link endpoints: an absolute URI by RFC 3986 (a scheme is required, a
// fragment allowed, nothing trimmed), its scheme lower-cased, so that its text is the one an
// addition stores. "Invalid URL" (400) for a missing field and for any other text.
[[nodiscard]] std::expected<boost::urls::url, RequestError> parse_url_field(const std::string* url);

// Byte-for-byte equality that always walks the whole of `secret`, so the time taken does not
// show where, or whether, the texts differ.
[[nodiscard]] bool constant_time_equal(std::string_view given, std::string_view secret);

// Authorises a request by its last "token" field: "Missing token" (400) without one, "Invalid
// token" (401) unless it equals the private token byte for byte (compared in constant time).
[[nodiscard]] std::expected<void, RequestError> check_token(const std::string* token,
                                                            std::string_view private_token);

}  // namespace stowlet::server
