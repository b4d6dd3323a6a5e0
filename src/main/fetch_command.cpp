#include "main/fetch_command.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "base/log.hpp"
#include "base/text.hpp"
#include "main/commands.hpp"
#include "webpage/fetch.hpp"

namespace stowlet::app {
namespace {

bool escaped_as_code_point(char32_t code_point) {
  const auto& ranges = detail::DEBUG_ESCAPED_RANGES;
  const auto after = std::upper_bound(ranges.begin(), ranges.end(), code_point,
                                      [](char32_t value, const detail::CodePointRange& range) { return value < range.first; });
  return after != ranges.begin() && code_point <= std::prev(after)->last;
}

// Decodes the sequence at the start of well-formed UTF-8 text and returns its length.
std::size_t decode(std::string_view text, char32_t& code_point) {
  const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[i])); };
  const char32_t lead = byte(0);
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  }
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  code_point = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) code_point = (code_point << 6) | (byte(i) & 0x3F);
  return length;
}

}  // namespace

std::string debug_form(const std::optional<std::string>& value) {
  if (!value) return "None";
  const std::string text = is_valid_utf8(*value) ? *value : lossy_utf8(*value);
  std::string out = "Some(\"";
  out.reserve(text.size() + 8);
  for (std::size_t at = 0; at < text.size();) {
    char32_t code_point = 0;
    const std::size_t length = decode(std::string_view(text).substr(at), code_point);
    switch (code_point) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default:
        if (escaped_as_code_point(code_point)) {
          fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(code_point));
        } else {
          out.append(text, at, length);
        }
    }
    at += length;
  }
  out += "\")";
  return out;
}

int run_fetch(const std::optional<std::string>& url, std::FILE* out) {
  if (!url || !is_valid_utf8(*url)) {
    STOWLET_ERROR(log::MAIN, "missing url");
    return 0;
  }
  const auto page = webpage::fetch_page(*url);
  if (page) {
    fmt::print(out, "title: {}\ndescription: {}\n", debug_form(page->title), debug_form(page->description));
  } else {
    fmt::print(out, "unable to fetch page: {}\n", page.error().text());
  }
  std::fflush(out);
  return 0;
}

}  // namespace stowlet::app
