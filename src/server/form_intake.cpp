#include "server/form_intake.hpp"

#include <algorithm>
#include <system_error>

#include <boost/url/parse.hpp>

#include "base/log.hpp"
#include "base/text.hpp"

namespace stowlet::server {
namespace {

constexpr RequestError MISSING_CONTENT_TYPE{"Missing Content-Type", 400};
constexpr RequestError UNPARSEABLE_CONTENT_TYPE{"Unable to parse content type", 415};
constexpr RequestError UNSUPPORTED_MEDIA_TYPE{"Unsupported media type", 415};
constexpr RequestError UNSUPPORTED_CHARSET{"Unsupported character set", 415};
constexpr RequestError BODY_TOO_LARGE{"POST body exceeded maximum size", 413};
constexpr RequestError BODY_UNREADABLE{"Unable to read POST body", 500};
constexpr RequestError MISSING_TOKEN{"Missing token", 400};
constexpr RequestError INVALID_TOKEN{"Invalid token", 401};
constexpr RequestError INVALID_URL{"Invalid URL", 400};

bool is_ows(char c) { return c == ' ' || c == '\t'; }

// A cursor over a field value for the media-type grammar.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  [[nodiscard]] bool done() const { return position_ == text_.size(); }
  [[nodiscard]] char peek() const { return text_[position_]; }
  bool take(char c) {
    if (done() || peek() != c) return false;
    ++position_;
    return true;
  }
  void skip_ows() {
    while (!done() && is_ows(peek())) ++position_;
  }
  // 1*tchar; empty when none is there.
  std::string_view token() {
    const auto start = position_;
    while (!done() && is_token_char(peek())) ++position_;
    return text_.substr(start, position_ - start);
  }
  // quoted-string of RFC 9110 section 5.6.4, after its opening DQUOTE; the unquoted value, or
  // nullopt when it is malformed or unterminated.
  std::optional<std::string> quoted_rest() {
    std::string value;
    while (!done()) {
      const auto c = static_cast<unsigned char>(text_[position_++]);
      if (c == '"') return value;
      if (c == '\\') {
        if (done()) return std::nullopt;
        const auto escaped = static_cast<unsigned char>(text_[position_++]);
        // quoted-pair = "\" ( HTAB / SP / VCHAR / obs-text )
        if (escaped != '\t' && (escaped < 0x20 || escaped == 0x7f)) return std::nullopt;
        value.push_back(static_cast<char>(escaped));
        continue;
      }
      // qdtext = HTAB / SP / %x21 / %x23-5B / %x5D-7E / obs-text
      if (c != '\t' && (c < 0x20 || c == 0x7f)) return std::nullopt;
      value.push_back(static_cast<char>(c));
    }
    return std::nullopt;
  }

 private:
  std::string_view text_;
  std::size_t position_ = 0;
};

}  // namespace

std::optional<MediaType> parse_media_type(std::string_view text) {
  // media-type = type "/" subtype parameters
  // parameters = *( OWS ";" OWS [ parameter ] )
  // parameter  = parameter-name "=" parameter-value
  // parameter-value = ( token / quoted-string )
  // The component has already stripped the field value's surrounding white space; strip it
  // again so that the parser stands on its own.
  while (!text.empty() && is_ows(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ows(text.back())) text.remove_suffix(1);

  Scanner scanner(text);
  MediaType media;
  media.type = scanner.token();
  if (media.type.empty() || !scanner.take('/')) return std::nullopt;
  media.subtype = scanner.token();
  if (media.subtype.empty()) return std::nullopt;

  for (;;) {
    scanner.skip_ows();
    if (scanner.done()) return media;
    if (!scanner.take(';')) return std::nullopt;
    scanner.skip_ows();
    if (scanner.done() || scanner.peek() == ';') continue;  // an empty parameter is allowed
    MediaType::Parameter parameter;
    parameter.name = scanner.token();
    if (parameter.name.empty() || !scanner.take('=')) return std::nullopt;
    if (scanner.take('"')) {
      auto value = scanner.quoted_rest();
      if (!value) return std::nullopt;
      parameter.value = std::move(*value);
    } else {
      parameter.value = scanner.token();
      if (parameter.value.empty()) return std::nullopt;
    }
    media.parameters.push_back(std::move(parameter));
  }
}

std::expected<void, RequestError> check_content_type(const http::Request& request) {
  const std::string* value = request.header("Content-Type");
  if (value == nullptr) return std::unexpected(MISSING_CONTENT_TYPE);
  const auto media = parse_media_type(*value);
  if (!media) return std::unexpected(UNPARSEABLE_CONTENT_TYPE);
  if (!iequals(media->type, "application") || !iequals(media->subtype, "x-www-form-urlencoded")) {
    return std::unexpected(UNSUPPORTED_MEDIA_TYPE);
  }
  const auto charset = std::find_if(media->parameters.begin(), media->parameters.end(),
                                    [](const auto& parameter) { return iequals(parameter.name, "charset"); });
  if (charset != media->parameters.end() && !iequals(charset->value, "utf-8")) {
    return std::unexpected(UNSUPPORTED_CHARSET);
  }
  return {};
}

std::expected<std::string_view, RequestError> read_body(const http::Request& request) {
  switch (request.body_status) {
    case http::BodyStatus::Complete:
      return request.body;
    case http::BodyStatus::OverLimit:
      STOWLET_ERROR(log::SERVER, "POST body exceeded maximum size");
      return std::unexpected(BODY_TOO_LARGE);
    case http::BodyStatus::Failed:
      STOWLET_ERROR(log::SERVER, "Unable to read POST body: {}", request.body_error.message());
      return std::unexpected(BODY_UNREADABLE);
    case http::BodyStatus::Unread:
      // The route reads no body for this request; its content type decided so first.
      STOWLET_ERROR(log::SERVER, "Unable to read POST body: the body was not read");
      return std::unexpected(BODY_UNREADABLE);
  }
  return std::unexpected(BODY_UNREADABLE);
}

const std::string* last_field(const std::vector<FormField>& fields, std::string_view name) {
  for (auto field = fields.rbegin(); field != fields.rend(); ++field) {
    if (field->name == name) return &field->value;
  }
  return nullptr;
}

std::expected<std::vector<FormField>, RequestError> read_form(const http::Request& request) {
  if (auto checked = check_content_type(request); !checked) return std::unexpected(checked.error());
  const auto body = read_body(request);
  if (!body) return std::unexpected(body.error());
  return decode_form(*body);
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

bool constant_time_equal(std::string_view given, std::string_view secret) {
  // Every byte of the secret is visited and differences are only OR-ed together, so there is
  // no early exit; the volatile accumulator keeps the compiler from adding one.
  volatile unsigned char difference = given.size() == secret.size() ? 0 : 1;
  for (std::size_t i = 0; i < secret.size(); ++i) {
    const unsigned char other = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    difference = difference | (other ^ static_cast<unsigned char>(secret[i]));
  }
  return difference == 0;
}

std::expected<void, RequestError> check_token(const std::string* token, std::string_view private_token) {
  if (token == nullptr) return std::unexpected(MISSING_TOKEN);
  if (!constant_time_equal(*token, private_token)) return std::unexpected(INVALID_TOKEN);
  return {};
}

}  // namespace stowlet::server
