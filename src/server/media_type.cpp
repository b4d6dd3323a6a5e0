#include "server/internal/media_type.hpp"

#include "base/token_char.hpp"

namespace stowlet::server {
namespace {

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
    while (!done() && base::is_token_char(peek())) ++position_;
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

}  // namespace stowlet::server
