/*
 * Splits markup into text, start-tag and end-tag tokens, one for each call of next(), and turns
 * character references into UTF-8. Comments, declarations and processing instructions are passed
 * over. The read position at_ moves on only once a token or a skipped piece is complete, and the
 * line count follows it forward. Tokens hold text and attribute values as written, so references
 * in them stay undecoded until decode_references is applied.
 */
#include "archive/internal/markup_scanner.hpp"

#include <array>
#include <charconv>

#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace stowlet::archive {
namespace {

// A tag's attributes beyond this many are passed over.
constexpr std::size_t MAX_ATTRIBUTES = 64;

// Ends tag names and attribute names alike. '=' is tested apart for attributes, since it does not
// end a tag name.
bool is_name_end(char c) { return base::is_html_space(c) || c == '/' || c == '>'; }

}  // namespace

// The comparison is exact and stored names are lower-cased, so `wanted` must be lower-case. Of
// duplicates the first wins; an attribute without a value gives an empty view, not nullopt.
std::optional<std::string_view> MarkupToken::attribute(std::string_view wanted) const {
  for (const auto& attribute : attributes) {
    if (attribute.name == wanted) return attribute.value;
  }
  return std::nullopt;
}

void MarkupScanner::count_lines_to(std::size_t position) {
  for (; counted_ < position; ++counted_) {
    const char c = bytes_[counted_];
    // In CR LF only the LF counts, so in "a\r\nb\rc" the c is two lines below the a.
    if (c == '\n' || (c == '\r' && (counted_ + 1 >= bytes_.size() || bytes_[counted_ + 1] != '\n'))) ++line_;
  }
}

void MarkupScanner::skip_to(std::string_view marker) {
  const std::size_t found = bytes_.find(marker, at_);
  at_ = found == std::string_view::npos ? bytes_.size() : found + marker.size();
}

std::optional<MarkupToken> MarkupScanner::next() {
  while (at_ < bytes_.size()) {
    count_lines_to(at_);
    MarkupToken token;
    token.line = line_;
    const char* const data = bytes_.data();
    const std::size_t size = bytes_.size();
    if (data[at_] != '<' || at_ + 1 >= size ||
        !(base::is_alpha(data[at_ + 1]) || data[at_ + 1] == '/' || data[at_ + 1] == '!' || data[at_ + 1] == '?')) {
      // Text up to the next '<' that may open a tag (a lone '<' is text).
      std::size_t end = bytes_.find('<', at_ + 1);
      if (end == std::string_view::npos) end = size;
      // "a < b<i>" gives the texts "a " and "< b", then the tag.
      token.text = bytes_.substr(at_, end - at_);
      at_ = end;
      return token;
    }
    if (data[at_ + 1] == '!' || data[at_ + 1] == '?') {
      // Tested first because a comment may hold '>', which ends the other kinds.
      if (bytes_.substr(at_).starts_with("<!--")) {
        at_ += 4;
        skip_to("-->");
      } else {
        skip_to(">");
      }
      continue;
    }
    const bool end_tag = data[at_ + 1] == '/';
    std::size_t at = at_ + (end_tag ? 2 : 1);
    const std::size_t name_begin = at;
    while (at < size && !is_name_end(data[at])) ++at;
    token.kind = end_tag ? MarkupToken::Kind::EndTag : MarkupToken::Kind::StartTag;
    token.name = base::ascii_lowercase(bytes_.substr(name_begin, at - name_begin));
    // Attributes, up to the '>' that ends the tag.
    while (true) {
      while (at < size && (base::is_html_space(data[at]) || data[at] == '/')) ++at;
      // A tag cut off by the end of the input is dropped, and with at_ at the end later calls
      // return nothing too.
      if (at >= size) {
        at_ = size;
        return std::nullopt;
      }
      if (data[at] == '>') {
        ++at;
        break;
      }
      // The byte here is no space, '/' or '>', so each round takes at least a name byte or an '='
      // and the loop ends.
      const std::size_t attribute_begin = at;
      while (at < size && !is_name_end(data[at]) && data[at] != '=') ++at;
      MarkupAttribute attribute{base::ascii_lowercase(bytes_.substr(attribute_begin, at - attribute_begin)), {}};
      while (at < size && base::is_html_space(data[at])) ++at;
      if (at < size && data[at] == '=') {
        ++at;
        while (at < size && base::is_html_space(data[at])) ++at;
        if (at < size && (data[at] == '"' || data[at] == '\'')) {
          // Only the same quote closes the value, so it may hold '>' and line breaks.
          const std::size_t close = bytes_.find(data[at], at + 1);
          if (close == std::string_view::npos) {
            at_ = size;
            return std::nullopt;
          }
          attribute.value = bytes_.substr(at + 1, close - at - 1);
          at = close + 1;
        } else {
          // A '/' belongs to an unquoted value: href=/a/b is taken whole.
          const std::size_t value_begin = at;
          while (at < size && !base::is_html_space(data[at]) && data[at] != '>') ++at;
          attribute.value = bytes_.substr(value_begin, at - value_begin);
        }
      }
      // Attributes not kept are still parsed, or a '>' inside their quotes would end the tag
      // early.
      if (!end_tag && token.attributes.size() < MAX_ATTRIBUTES) token.attributes.push_back(std::move(attribute));
    }
    at_ = at;
    return token;
  }
  return std::nullopt;
}

// One pass whose output is not scanned again, so "&amp;lt;" becomes "&lt;" and not "<". Unknown
// references stay as written.
std::string decode_references(std::string_view text) {
  struct Named {
    std::string_view name;
    std::string_view text;
  };
  constexpr std::array<Named, 6> NAMED = {
      {{"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"}}};
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t amp = text.find('&', at);
    if (amp == std::string_view::npos) break;
    out.append(text, at, amp - at);
    at = amp;
    const std::size_t semicolon = text.find(';', amp + 1);
    // Nothing in these files is longer than "&#x10FFFF;".
    if (semicolon == std::string_view::npos || semicolon - amp > 10) {
      out += '&';
      ++at;
      continue;
    }
    const std::string_view name = text.substr(amp + 1, semicolon - amp - 1);
    bool replaced = false;
    if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      std::uint32_t value = 0;
      const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
      // All digits must be used, so "&#12a;" stays as written. The length bound above leaves at
      // most 8 decimal or 7 hex digits, which fit in 32 bits.
      if (!digits.empty() && error == std::errc() && end == digits.data() + digits.size()) {
        // Zero, surrogates and values past U+10FFFF are no characters: "&#xD800;" becomes U+FFFD.
        const bool character = value != 0 && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
        base::append_utf8(out, character ? static_cast<char32_t>(value) : base::REPLACEMENT_CHARACTER);
        replaced = true;
      }
    } else {
      for (const auto& named : NAMED) {
        if (base::iequals(name, named.name)) {
          out += named.text;
          replaced = true;
          break;
        }
      }
    }
    if (replaced) {
      at = semicolon + 1;
    } else {
      // Only the '&' is passed, so that a reference further on is still found: "&foo &lt;" becomes
      // "&foo <".
      out += '&';
      ++at;
    }
  }
  out.append(text, at, std::string_view::npos);
  return out;
}

}  // namespace stowlet::archive
