#include "archive/search_text.hpp"

#include <cstdint>
#include <vector>

#include "base/utf8.hpp"

namespace stowlet::archive {
namespace {

bool in(char32_t c, char32_t first, char32_t last) { return c >= first && c <= last; }

// Scripts written without spaces between words: Han (with its radicals, iteration marks and
// extensions), Hiragana, Katakana (full and half width), Thai, Lao, Khmer and Myanmar.
bool without_spaces(char32_t c) {
  return in(c, 0x0E00, 0x0EFF) || in(c, 0x1000, 0x109F) || in(c, 0x1780, 0x17FF) || in(c, 0x2E80, 0x2FDF) ||
         in(c, 0x3005, 0x3007) || in(c, 0x3021, 0x3029) || in(c, 0x3038, 0x303B) || in(c, 0x3040, 0x30FA) ||
         in(c, 0x30FC, 0x30FF) || in(c, 0x31F0, 0x31FF) || in(c, 0x3400, 0x4DBF) || in(c, 0x4E00, 0x9FFF) ||
         in(c, 0xF900, 0xFAFF) || in(c, 0xFF66, 0xFF9F) || in(c, 0x20000, 0x3FFFF);
}

// Marks that belong to the character before them (Thai, Lao, Khmer and Myanmar vowel signs and
// tone marks, Japanese sound marks): they are not set apart from it.
bool joins_previous(char32_t c) {
  return c == 0x0E31 || in(c, 0x0E34, 0x0E3A) || in(c, 0x0E47, 0x0E4E) || c == 0x0EB1 || in(c, 0x0EB4, 0x0EBC) ||
         in(c, 0x0EC8, 0x0ECD) || in(c, 0x17B4, 0x17D3) || in(c, 0x102B, 0x103E) || in(c, 0x3099, 0x309A);
}

// What separates words in a query besides ASCII punctuation and spaces: the punctuation,
// spaces and symbols outside ASCII that the tokenizer also takes as separators. A character
// missed here is harmless: its word is still a quoted phrase.
bool separates(char32_t c) {
  if (c < 0x80) return !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
  return (in(c, 0x00A0, 0x00BF) && c != 0x00AA && c != 0x00B5 && c != 0x00BA) || c == 0x00D7 || c == 0x00F7 ||
         in(c, 0x2000, 0x206F) || in(c, 0x20A0, 0x20CF) || in(c, 0x2100, 0x2BFF) || in(c, 0x2E00, 0x2E7F) ||
         in(c, 0x3000, 0x3004) || in(c, 0x3008, 0x3020) || c == 0x30FB || in(c, 0xFE00, 0xFE0F) ||
         in(c, 0xFE30, 0xFE6F) || c == 0xFEFF || in(c, 0xFF01, 0xFF0F) || in(c, 0xFF1A, 0xFF20) ||
         in(c, 0xFF3B, 0xFF40) || in(c, 0xFF5B, 0xFF65) || in(c, 0x1F000, 0x1FAFF) || in(c, 0xE0000, 0xE007F);
}

bool kept_control(unsigned char c) { return c == '\t' || c == '\n' || c == '\r'; }

// Calls `each(code_point, bytes)` for every character of valid UTF-8.
template <typename Each>
void for_each_character(std::string_view text, Each&& each) {
  while (!text.empty()) {
    const auto sequence = base::decode_utf8(text);
    const std::size_t length = sequence.length == 0 ? 1 : sequence.length;
    each(static_cast<char32_t>(sequence.code_point), text.substr(0, length));
    text.remove_prefix(length);
  }
}

}  // namespace

std::string clean_text(std::string_view text) {
  const std::string valid = base::lossy_utf8(text);
  std::string out;
  out.reserve(valid.size());
  for (const char c : valid) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 || kept_control(byte)) out.push_back(c);
  }
  return out;
}

std::string index_form(std::string_view text) {
  const std::string clean = clean_text(text);
  std::string out;
  out.reserve(clean.size() + clean.size() / 2);
  bool apart = false;  // the character before was set apart
  for_each_character(clean, [&](char32_t c, std::string_view bytes) {
    if (joins_previous(c)) {
      out.append(bytes);
      return;
    }
    const bool set_apart = without_spaces(c);
    if ((set_apart || apart) && !out.empty()) out.push_back(INDEX_SEPARATOR);
    out.append(bytes);
    apart = set_apart;
  });
  return out;
}

std::string plain_form(std::string_view indexed) {
  std::string out;
  out.reserve(indexed.size());
  for (const char c : indexed) {
    if (c != INDEX_SEPARATOR) out.push_back(c);
  }
  return out;
}

std::optional<std::string> match_expression(std::string_view query) {
  const std::string clean =
      clean_text(base::whole_utf8_prefix(query.substr(0, std::min(query.size(), MAX_QUERY_BYTES))));
  std::vector<std::string> words;
  std::string word;
  bool ends_in_word = false;
  for_each_character(clean, [&](char32_t c, std::string_view bytes) {
    ends_in_word = !separates(c);
    if (ends_in_word) {
      word.append(bytes);
    } else if (!word.empty()) {
      if (words.size() < MAX_QUERY_WORDS) words.push_back(std::move(word));
      word.clear();
    }
  });
  if (!word.empty() && words.size() < MAX_QUERY_WORDS)
    words.push_back(std::move(word));
  else
    ends_in_word = false;
  if (words.empty()) return std::nullopt;
  std::string expression;
  for (const auto& each : words) {
    if (!expression.empty()) expression.push_back(' ');
    // No '"' can be in a word (it separates), so the phrase needs no escaping.
    expression.push_back('"');
    expression.append(index_form(each));
    expression.push_back('"');
  }
  if (ends_in_word) expression.push_back('*');
  return expression;
}

}  // namespace stowlet::archive
