#include "base/form.hpp"

#include <algorithm>
#include <utility>

#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace stowlet::base {
namespace {

// The byte that the text at `at` stands for, and how many of its bytes that takes: "+" is a
// space, "%" with two hex digits that byte, anything else (a lone "%" too) itself.
std::pair<char, std::size_t> byte_at(std::string_view text, std::size_t at) {
  const char c = text[at];
  if (c == '+') return {' ', 1};
  if (c == '%' && text.size() - at > 2) {
    const int high = hex_digit_value(text[at + 1]);
    const int low = hex_digit_value(text[at + 2]);
    if (high >= 0 && low >= 0) return {static_cast<char>(high * 16 + low), 3};
  }
  return {c, 1};
}

// Calls each(name, value) for every piece of the form, both halves as written: the text split
// at every "&", empty pieces skipped, each piece split at its first "=".
template <class Each>
void for_each_piece(std::string_view text, Each&& each) {
  while (!text.empty()) {
    const auto amp = text.find('&');
    const std::string_view piece = text.substr(0, amp);
    text.remove_prefix(amp == std::string_view::npos ? text.size() : amp + 1);
    if (piece.empty()) continue;
    const auto equals = piece.find('=');
    each(piece.substr(0, equals), equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1));
  }
}

// Whether the name, as written in a form, decodes to `name`: byte by byte, without a copy, for
// an ASCII name (the UTF-8 repair that decoding does changes no ASCII byte and makes none).
bool names(std::string_view raw, std::string_view name) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < raw.size(); ++at) {
    const auto [byte, taken] = byte_at(raw, i);
    if (at >= name.size() || byte != name[at]) return false;
    i += taken;
  }
  return at == name.size();
}

}  // namespace

std::string decode_form_text(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto [byte, taken] = byte_at(text, i);
    bytes.push_back(byte);
    i += taken;
  }
  return lossy_utf8(bytes);
}

std::vector<FormField> decode_form(std::string_view text) {
  std::vector<FormField> fields;
  for_each_piece(text, [&](std::string_view name, std::string_view value) {
    fields.push_back({decode_form_text(name), decode_form_text(value)});
  });
  return fields;
}

std::optional<std::string> last_form_value(std::string_view text, std::string_view name) {
  const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::optional<std::string_view> last;
  for_each_piece(text, [&](std::string_view raw_name, std::string_view value) {
    // A byte of the name is written in at most three ("%74").
    if (raw_name.size() <= 3 * name.size() &&
        (ascii ? names(raw_name, name) : decode_form_text(raw_name) == name)) {
      last = value;
    }
  });
  if (!last) return std::nullopt;
  return decode_form_text(*last);
}

}  // namespace stowlet::base
