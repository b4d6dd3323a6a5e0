#include "base/form.hpp"

#include <algorithm>

#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace stowlet::base {
std::string decode_form_text(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes.push_back(' ');
      continue;
    }
    if (c == '%' && text.size() - i > 2) {
      const int high = hex_digit_value(text[i + 1]);
      const int low = hex_digit_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    bytes.push_back(c);
  }
  return lossy_utf8(bytes);
}

std::vector<FormField> decode_form(std::string_view text) {
  std::vector<FormField> fields;
  while (!text.empty()) {
    const auto amp = text.find('&');
    const std::string_view piece = text.substr(0, amp);
    text.remove_prefix(amp == std::string_view::npos ? text.size() : amp + 1);
    if (piece.empty()) continue;
    const auto equals = piece.find('=');
    const std::string_view name = piece.substr(0, equals);
    const std::string_view value = equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
    fields.push_back({decode_form_text(name), decode_form_text(value)});
  }
  return fields;
}

namespace {

// Whether the name, as written in a form, decodes to `name`: byte by byte, without a copy, for
// an ASCII name (the UTF-8 repair that decoding does changes no ASCII byte and makes none).
bool names(std::string_view raw, std::string_view name) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < raw.size(); ++i, ++at) {
    char c = raw[i];
    if (c == '+') {
      c = ' ';
    } else if (c == '%' && raw.size() - i > 2) {
      const int high = hex_digit_value(raw[i + 1]);
      const int low = hex_digit_value(raw[i + 2]);
      if (high >= 0 && low >= 0) {
        c = static_cast<char>(high * 16 + low);
        i += 2;
      }
    }
    if (at >= name.size() || c != name[at]) return false;
  }
  return at == name.size();
}

}  // namespace

std::optional<std::string> last_form_value(std::string_view text, std::string_view name) {
  const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::optional<std::string_view> last;
  while (!text.empty()) {
    const auto amp = text.find('&');
    const std::string_view piece = text.substr(0, amp);
    text.remove_prefix(amp == std::string_view::npos ? text.size() : amp + 1);
    const auto equals = piece.find('=');
    const std::string_view raw_name = piece.substr(0, equals);
    // A byte of the name is written in at most three ("%74").
    if (piece.empty() || raw_name.size() > 3 * name.size() ||
        !(ascii ? names(raw_name, name) : decode_form_text(raw_name) == name)) {
      continue;
    }
    last = equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
  }
  if (!last) return std::nullopt;
  return decode_form_text(*last);
}

}  // namespace stowlet::base
