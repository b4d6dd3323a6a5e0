/*
 * Decodes, encodes and cleans UTF-8 held in byte strings. Validation, lossy conversion and
 * trimming walk the text with decode_utf8 and advance by the length it reports, which is at least
 * 1 even for bad bytes, so their loops end. whole_utf8_prefix instead looks only at bit patterns
 * near the end, and append_utf8 goes the other way, from code point to bytes.
 */
#include "base/utf8.hpp"

namespace stowlet::base {

Utf8Sequence decode_utf8(std::string_view bytes) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};

  std::size_t length = 0;
  // The range the second byte must fall in; every later byte is 80..BF.
  unsigned char low = 0x80, high = 0xBF;
  char32_t value = 0;
  // C0 and C1 could only start overlong forms, so they fall to the last branch along with stray
  // continuation bytes and F5 to FF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return {REPLACEMENT_CHARACTER, 1, false};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= bytes.size()) return {REPLACEMENT_CHARACTER, i, false};
    const unsigned char next = byte(i);
    // The offending byte is not counted, so callers decode it afresh as a lead: E2 82 41 gives
    // length 2, and 41 is then read as a letter.
    if (next < low || next > high) return {REPLACEMENT_CHARACTER, i, false};
    low = 0x80, high = 0xBF;
    value = (value << 6) | (next & 0x3F);
  }
  return {value, length, true};
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+20AC splits into 2, 02 and 2C, which gives E2 82 AC.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string_view whole_utf8_prefix(std::string_view bytes) {
  const std::size_t size = bytes.size();
  // Three bytes back suffice, since a lead four back already has room for the longest sequence. In
  // 61 E2 82, E2 needs three bytes but has two, so only 61 stays.
  for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
    const auto byte = static_cast<unsigned char>(bytes[size - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t length = (byte & 0xE0) == 0xC0 ? 2 : (byte & 0xF0) == 0xE0 ? 3 : (byte & 0xF8) == 0xF0 ? 4 : 1;
    return length > back ? bytes.substr(0, size - back) : bytes;
  }
  return bytes;
}

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    const Utf8Sequence sequence = decode_utf8(bytes.substr(i));
    if (!sequence.valid) return false;
    i += sequence.length;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Utf8Sequence sequence = decode_utf8(bytes.substr(i));
    if (sequence.valid) {
      out.append(bytes.substr(i, sequence.length));
    } else {
      // One bad byte can become three here, so the result may outgrow the reservation.
      out += REPLACEMENT_UTF8;
    }
    i += sequence.length;
  }
  return out;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  // Leading: walk forward over white-space code points.
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Utf8Sequence sequence = decode_utf8(text.substr(begin));
    if (!sequence.valid || !is_white_space(sequence.code_point)) break;
    begin += sequence.length;
  }
  // Trailing: find the end of the last code point that is not white space.
  std::size_t end = begin;
  // Scans forward because the decoder reads only forward; ill-formed bytes count as text to keep.
  // For " a b ", end moves to 2 and then 4; all-white text leaves it at begin, giving an empty
  // view.
  std::size_t i = begin;
  while (i < text.size()) {
    const Utf8Sequence sequence = decode_utf8(text.substr(i));
    if (!sequence.valid || !is_white_space(sequence.code_point)) end = i + sequence.length;
    i += sequence.length;
  }
  return text.substr(begin, end - begin);
}

}  // namespace stowlet::base
