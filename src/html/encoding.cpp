/*
 * Finds a page's encoding from what the page declares, and turns encoding labels into Encoding
 * values. declared_encoding() asks three sources in turn and stops at the first that answers:
 * sniff_bom() on the leading bytes, encoding_from_content_type() on the HTTP header,
 * prescan_meta_charset() on the markup. Labels found by the last two go through
 * encoding_for_label() to LABELS, so an unknown label counts as no declaration. Nothing is kept
 * between calls; within the prescan one position, `at`, is passed by reference from helper to
 * helper, and each leaves it where the next must read on.
 */
#include "html/encoding.hpp"

#include <array>

#include "base/ascii.hpp"

namespace stowlet::html {
namespace {

// One row of LABELS. The label must be in lower case, as encoding_for_label() compares it byte for
// byte with a lower-cased copy; several rows may share one encoding.
struct Label {
  std::string_view label;
  Encoding encoding;
};

// Each constant pairs the standard's name with the one given to iconv. operator== compares the
// first alone, so two encodings that iconv decodes alike stay different as long as their names
// differ.
constexpr Encoding ISO_8859_2{"ISO-8859-2", "ISO-8859-2"};
constexpr Encoding ISO_8859_3{"ISO-8859-3", "ISO-8859-3"};
constexpr Encoding ISO_8859_4{"ISO-8859-4", "ISO-8859-4"};
constexpr Encoding ISO_8859_5{"ISO-8859-5", "ISO-8859-5"};
constexpr Encoding ISO_8859_6{"ISO-8859-6", "ISO-8859-6"};
constexpr Encoding ISO_8859_7{"ISO-8859-7", "ISO-8859-7"};
constexpr Encoding ISO_8859_8{"ISO-8859-8", "ISO-8859-8"};
// Decoded like ISO-8859-8: the two differ in whether the text is stored in logical or visual
// order, not in the letters that the bytes stand for.
constexpr Encoding ISO_8859_8_I{"ISO-8859-8-I", "ISO-8859-8"};
constexpr Encoding ISO_8859_10{"ISO-8859-10", "ISO-8859-10"};
constexpr Encoding ISO_8859_13{"ISO-8859-13", "ISO-8859-13"};
constexpr Encoding ISO_8859_14{"ISO-8859-14", "ISO-8859-14"};
constexpr Encoding ISO_8859_15{"ISO-8859-15", "ISO-8859-15"};
constexpr Encoding ISO_8859_16{"ISO-8859-16", "ISO-8859-16"};
constexpr Encoding KOI8_R{"KOI8-R", "KOI8-R"};
constexpr Encoding KOI8_U{"KOI8-U", "KOI8-U"};
constexpr Encoding IBM866{"IBM866", "IBM866"};
constexpr Encoding MACINTOSH{"macintosh", "MACINTOSH"};
constexpr Encoding MAC_CYRILLIC{"x-mac-cyrillic", "MAC-CYRILLIC"};
constexpr Encoding WINDOWS_874{"windows-874", "CP874"};
constexpr Encoding WINDOWS_1250{"windows-1250", "CP1250"};
constexpr Encoding WINDOWS_1251{"windows-1251", "CP1251"};
constexpr Encoding WINDOWS_1253{"windows-1253", "CP1253"};
constexpr Encoding WINDOWS_1254{"windows-1254", "CP1254"};
constexpr Encoding WINDOWS_1255{"windows-1255", "CP1255"};
constexpr Encoding WINDOWS_1256{"windows-1256", "CP1256"};
constexpr Encoding WINDOWS_1257{"windows-1257", "CP1257"};
constexpr Encoding WINDOWS_1258{"windows-1258", "CP1258"};
// The WHATWG's GBK decoder is its gb18030 decoder; Big5 is Big5-HKSCS; EUC-KR is Microsoft's
// extension of it (code page 949); Shift_JIS is Microsoft's (code page 932).
constexpr Encoding GBK{"GBK", "GB18030"};
constexpr Encoding GB18030{"gb18030", "GB18030"};
constexpr Encoding BIG5{"Big5", "BIG5-HKSCS"};
constexpr Encoding EUC_JP{"EUC-JP", "EUC-JP"};
constexpr Encoding ISO_2022_JP{"ISO-2022-JP", "ISO-2022-JP"};
constexpr Encoding SHIFT_JIS{"Shift_JIS", "CP932"};
constexpr Encoding EUC_KR{"EUC-KR", "CP949"};
constexpr Encoding UTF_16BE{"UTF-16BE", "UTF-16BE"};
constexpr Encoding UTF_16LE{"UTF-16LE", "UTF-16LE"};

// The labels of the WHATWG Encoding standard's table for the encodings above, lower case.
// clang-format off
constexpr std::array LABELS{
    Label{"unicode-1-1-utf-8", UTF_8}, Label{"unicode11utf8", UTF_8}, Label{"unicode20utf8", UTF_8},
    Label{"utf-8", UTF_8}, Label{"utf8", UTF_8}, Label{"x-unicode20utf8", UTF_8},
    Label{"866", IBM866}, Label{"cp866", IBM866}, Label{"csibm866", IBM866}, Label{"ibm866", IBM866},
    Label{"csisolatin2", ISO_8859_2}, Label{"iso-8859-2", ISO_8859_2}, Label{"iso-ir-101", ISO_8859_2},
    Label{"iso8859-2", ISO_8859_2}, Label{"iso88592", ISO_8859_2}, Label{"iso_8859-2", ISO_8859_2},
    Label{"iso_8859-2:1987", ISO_8859_2}, Label{"l2", ISO_8859_2}, Label{"latin2", ISO_8859_2},
    Label{"csisolatin3", ISO_8859_3}, Label{"iso-8859-3", ISO_8859_3}, Label{"iso-ir-109", ISO_8859_3},
    Label{"iso8859-3", ISO_8859_3}, Label{"iso88593", ISO_8859_3}, Label{"iso_8859-3", ISO_8859_3},
    Label{"iso_8859-3:1988", ISO_8859_3}, Label{"l3", ISO_8859_3}, Label{"latin3", ISO_8859_3},
    Label{"csisolatin4", ISO_8859_4}, Label{"iso-8859-4", ISO_8859_4}, Label{"iso-ir-110", ISO_8859_4},
    Label{"iso8859-4", ISO_8859_4}, Label{"iso88594", ISO_8859_4}, Label{"iso_8859-4", ISO_8859_4},
    Label{"iso_8859-4:1988", ISO_8859_4}, Label{"l4", ISO_8859_4}, Label{"latin4", ISO_8859_4},
    Label{"csisolatincyrillic", ISO_8859_5}, Label{"cyrillic", ISO_8859_5}, Label{"iso-8859-5", ISO_8859_5},
    Label{"iso-ir-144", ISO_8859_5}, Label{"iso8859-5", ISO_8859_5}, Label{"iso88595", ISO_8859_5},
    Label{"iso_8859-5", ISO_8859_5}, Label{"iso_8859-5:1988", ISO_8859_5},
    Label{"arabic", ISO_8859_6}, Label{"asmo-708", ISO_8859_6}, Label{"csiso88596e", ISO_8859_6},
    Label{"csiso88596i", ISO_8859_6}, Label{"csisolatinarabic", ISO_8859_6}, Label{"ecma-114", ISO_8859_6},
    Label{"iso-8859-6", ISO_8859_6}, Label{"iso-8859-6-e", ISO_8859_6}, Label{"iso-8859-6-i", ISO_8859_6},
    Label{"iso-ir-127", ISO_8859_6}, Label{"iso8859-6", ISO_8859_6}, Label{"iso88596", ISO_8859_6},
    Label{"iso_8859-6", ISO_8859_6}, Label{"iso_8859-6:1987", ISO_8859_6},
    Label{"csisolatingreek", ISO_8859_7}, Label{"ecma-118", ISO_8859_7}, Label{"elot_928", ISO_8859_7},
    Label{"greek", ISO_8859_7}, Label{"greek8", ISO_8859_7}, Label{"iso-8859-7", ISO_8859_7},
    Label{"iso-ir-126", ISO_8859_7}, Label{"iso8859-7", ISO_8859_7}, Label{"iso88597", ISO_8859_7},
    Label{"iso_8859-7", ISO_8859_7}, Label{"iso_8859-7:1987", ISO_8859_7}, Label{"sun_eu_greek", ISO_8859_7},
    Label{"csiso88598e", ISO_8859_8}, Label{"csisolatinhebrew", ISO_8859_8}, Label{"hebrew", ISO_8859_8},
    Label{"iso-8859-8", ISO_8859_8}, Label{"iso-8859-8-e", ISO_8859_8}, Label{"iso-ir-138", ISO_8859_8},
    Label{"iso8859-8", ISO_8859_8}, Label{"iso88598", ISO_8859_8}, Label{"iso_8859-8", ISO_8859_8},
    Label{"iso_8859-8:1988", ISO_8859_8}, Label{"visual", ISO_8859_8},
    Label{"csiso88598i", ISO_8859_8_I}, Label{"iso-8859-8-i", ISO_8859_8_I}, Label{"logical", ISO_8859_8_I},
    Label{"csisolatin6", ISO_8859_10}, Label{"iso-8859-10", ISO_8859_10}, Label{"iso-ir-157", ISO_8859_10},
    Label{"iso8859-10", ISO_8859_10}, Label{"iso885910", ISO_8859_10}, Label{"l6", ISO_8859_10},
    Label{"latin6", ISO_8859_10},
    Label{"iso-8859-13", ISO_8859_13}, Label{"iso8859-13", ISO_8859_13}, Label{"iso885913", ISO_8859_13},
    Label{"iso-8859-14", ISO_8859_14}, Label{"iso8859-14", ISO_8859_14}, Label{"iso885914", ISO_8859_14},
    Label{"csisolatin9", ISO_8859_15}, Label{"iso-8859-15", ISO_8859_15}, Label{"iso8859-15", ISO_8859_15},
    Label{"iso885915", ISO_8859_15}, Label{"iso_8859-15", ISO_8859_15}, Label{"l9", ISO_8859_15},
    Label{"iso-8859-16", ISO_8859_16},
    Label{"cskoi8r", KOI8_R}, Label{"koi", KOI8_R}, Label{"koi8", KOI8_R}, Label{"koi8-r", KOI8_R},
    Label{"koi8_r", KOI8_R}, Label{"koi8-ru", KOI8_U}, Label{"koi8-u", KOI8_U},
    Label{"csmacintosh", MACINTOSH}, Label{"mac", MACINTOSH}, Label{"macintosh", MACINTOSH},
    Label{"x-mac-roman", MACINTOSH}, Label{"x-mac-cyrillic", MAC_CYRILLIC}, Label{"x-mac-ukrainian", MAC_CYRILLIC},
    Label{"dos-874", WINDOWS_874}, Label{"iso-8859-11", WINDOWS_874}, Label{"iso8859-11", WINDOWS_874},
    Label{"iso885911", WINDOWS_874}, Label{"tis-620", WINDOWS_874}, Label{"windows-874", WINDOWS_874},
    Label{"cp1250", WINDOWS_1250}, Label{"windows-1250", WINDOWS_1250}, Label{"x-cp1250", WINDOWS_1250},
    Label{"cp1251", WINDOWS_1251}, Label{"windows-1251", WINDOWS_1251}, Label{"x-cp1251", WINDOWS_1251},
    Label{"ansi_x3.4-1968", WINDOWS_1252}, Label{"ascii", WINDOWS_1252}, Label{"cp1252", WINDOWS_1252},
    Label{"cp819", WINDOWS_1252}, Label{"csisolatin1", WINDOWS_1252}, Label{"ibm819", WINDOWS_1252},
    Label{"iso-8859-1", WINDOWS_1252}, Label{"iso-ir-100", WINDOWS_1252}, Label{"iso8859-1", WINDOWS_1252},
    Label{"iso88591", WINDOWS_1252}, Label{"iso_8859-1", WINDOWS_1252}, Label{"iso_8859-1:1987", WINDOWS_1252},
    Label{"l1", WINDOWS_1252}, Label{"latin1", WINDOWS_1252}, Label{"us-ascii", WINDOWS_1252},
    Label{"windows-1252", WINDOWS_1252}, Label{"x-cp1252", WINDOWS_1252}, Label{"x-user-defined", WINDOWS_1252},
    Label{"cp1253", WINDOWS_1253}, Label{"windows-1253", WINDOWS_1253}, Label{"x-cp1253", WINDOWS_1253},
    Label{"cp1254", WINDOWS_1254}, Label{"csisolatin5", WINDOWS_1254}, Label{"iso-8859-9", WINDOWS_1254},
    Label{"iso-ir-148", WINDOWS_1254}, Label{"iso8859-9", WINDOWS_1254}, Label{"iso88599", WINDOWS_1254},
    Label{"iso_8859-9", WINDOWS_1254}, Label{"iso_8859-9:1989", WINDOWS_1254}, Label{"l5", WINDOWS_1254},
    Label{"latin5", WINDOWS_1254}, Label{"windows-1254", WINDOWS_1254}, Label{"x-cp1254", WINDOWS_1254},
    Label{"cp1255", WINDOWS_1255}, Label{"windows-1255", WINDOWS_1255}, Label{"x-cp1255", WINDOWS_1255},
    Label{"cp1256", WINDOWS_1256}, Label{"windows-1256", WINDOWS_1256}, Label{"x-cp1256", WINDOWS_1256},
    Label{"cp1257", WINDOWS_1257}, Label{"windows-1257", WINDOWS_1257}, Label{"x-cp1257", WINDOWS_1257},
    Label{"cp1258", WINDOWS_1258}, Label{"windows-1258", WINDOWS_1258}, Label{"x-cp1258", WINDOWS_1258},
    Label{"chinese", GBK}, Label{"csgb2312", GBK}, Label{"csiso58gb231280", GBK}, Label{"gb2312", GBK},
    Label{"gb_2312", GBK}, Label{"gb_2312-80", GBK}, Label{"gbk", GBK}, Label{"iso-ir-58", GBK},
    Label{"x-gbk", GBK}, Label{"gb18030", GB18030},
    Label{"big5", BIG5}, Label{"big5-hkscs", BIG5}, Label{"cn-big5", BIG5}, Label{"csbig5", BIG5},
    Label{"x-x-big5", BIG5},
    Label{"cseucpkdfmtjapanese", EUC_JP}, Label{"euc-jp", EUC_JP}, Label{"x-euc-jp", EUC_JP},
    Label{"csiso2022jp", ISO_2022_JP}, Label{"iso-2022-jp", ISO_2022_JP},
    Label{"csshiftjis", SHIFT_JIS}, Label{"ms932", SHIFT_JIS}, Label{"ms_kanji", SHIFT_JIS},
    Label{"shift-jis", SHIFT_JIS}, Label{"shift_jis", SHIFT_JIS}, Label{"sjis", SHIFT_JIS},
    Label{"windows-31j", SHIFT_JIS}, Label{"x-sjis", SHIFT_JIS},
    Label{"cseuckr", EUC_KR}, Label{"csksc56011987", EUC_KR}, Label{"euc-kr", EUC_KR},
    Label{"iso-ir-149", EUC_KR}, Label{"korean", EUC_KR}, Label{"ks_c_5601-1987", EUC_KR},
    Label{"ks_c_5601-1989", EUC_KR}, Label{"ksc5601", EUC_KR}, Label{"ksc_5601", EUC_KR},
    Label{"windows-949", EUC_KR},
    Label{"unicodefffe", UTF_16BE}, Label{"utf-16be", UTF_16BE},
    Label{"csunicode", UTF_16LE}, Label{"iso-10646-ucs-2", UTF_16LE}, Label{"ucs-2", UTF_16LE},
    Label{"unicode", UTF_16LE}, Label{"unicodefeff", UTF_16LE}, Label{"utf-16", UTF_16LE},
    Label{"utf-16le", UTF_16LE},
};
// clang-format on

// WHATWG HTML's ASCII whitespace, and the bytes that end an attribute name or value.
using base::is_html_space;
// Between attributes a slash separates as white space does, so a slash straight after a tag's name
// may be followed by its first attribute.
bool is_space_or_slash(char c) { return is_html_space(c) || c == '/'; }
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// WHATWG HTML, "algorithm for extracting a character encoding from a meta element": the value
// after the first "charset" followed by "=", quoted or up to white space or ";".
std::optional<std::string_view> charset_in(std::string_view text) {
  // The search runs on a lower-cased copy so that "Charset" is found too, while the result is cut
  // out of `text`. One offset serves both, as lower-casing ASCII keeps the length. The view
  // returned points into `text`, which must outlive it.
  const std::string lower = base::ascii_lowercase(text);
  std::size_t at = 0;
  for (;;) {
    const std::size_t found = lower.find("charset", at);
    if (found == std::string::npos) return std::nullopt;
    std::size_t i = found + 7;
    while (i < text.size() && is_html_space(text[i])) ++i;
    // A "charset" with no "=" after it is an ordinary word, and the search goes on behind it. In
    // "charset x; charset=koi8-r" the first hit fails at the "x" and the second gives "koi8-r".
    if (i >= text.size() || text[i] != '=') {
      at = found + 7;
      continue;
    }
    ++i;
    while (i < text.size() && is_html_space(text[i])) ++i;
    if (i >= text.size()) return std::nullopt;
    // A quoted label needs its closing quote; without one there is no label at all. With "utf-8"
    // in quotes, `end` is 6 past `i`, so 5 bytes are taken from i + 1 on.
    if (text[i] == '"' || text[i] == '\'') {
      const std::size_t end = text.find(text[i], i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      return text.substr(i + 1, end - i - 1);
    }
    // An unquoted label may run to the end of the text. It may also be empty, as in "charset=;",
    // which then matches no row of LABELS.
    std::size_t end = i;
    while (end < text.size() && !is_html_space(text[end]) && text[end] != ';') ++end;
    return text.substr(i, end - i);
  }
}

// An attribute as get_attribute() reads it: name and value are lower-cased on the way, so
// meta_encoding() can compare them directly, and character references in them stay as written.
struct PrescanAttribute {
  std::string name;
  std::string value;
};

// WHATWG HTML, "get an attribute", over bytes[at...]; empty at the end of the tag or input.
std::optional<PrescanAttribute> get_attribute(std::string_view bytes, std::size_t& at) {
  while (at < bytes.size() && is_space_or_slash(bytes[at])) ++at;
  // `at` is left on the ">", which tells the caller where the tag ended.
  if (at >= bytes.size() || bytes[at] == '>') return std::nullopt;
  PrescanAttribute attribute;
  while (at < bytes.size()) {
    const char c = bytes[at];
    // An "=" that comes first is part of the name; one after at least one name byte ends it. So
    // "=a=b" has the name "=a" and the value "b".
    if (c == '=' && !attribute.name.empty()) break;
    if (is_html_space(c) || c == '/' || c == '>') break;
    attribute.name += base::ascii_lower(c);
    ++at;
  }
  while (at < bytes.size() && is_html_space(bytes[at])) ++at;
  // No "=" after the white space means an attribute without a value. `at` then already stands on
  // the next attribute or on the ">".
  if (at >= bytes.size() || bytes[at] != '=') return attribute;
  ++at;
  while (at < bytes.size() && is_html_space(bytes[at])) ++at;
  if (at >= bytes.size()) return attribute;
  if (bytes[at] == '"' || bytes[at] == '\'') {
    const char quote = bytes[at++];
    while (at < bytes.size() && bytes[at] != quote) attribute.value += base::ascii_lower(bytes[at++]);
    // Steps over the closing quote. If the input was cut inside the value there is none, and what
    // was read so far is returned.
    if (at < bytes.size()) ++at;
    return attribute;
  }
  // Here "/" does not end the value, unlike the name above, so an unquoted text/html stays whole.
  while (at < bytes.size() && !is_html_space(bytes[at]) && bytes[at] != '>')
    attribute.value += base::ascii_lower(bytes[at++]);
  return attribute;
}

// The meta element's attributes from `at` (just after "<meta"): its encoding, if it gives one.
std::optional<Encoding> meta_encoding(std::string_view bytes, std::size_t& at) {
  // The first attribute of each of the three names counts and repeats are ignored. need_pragma
  // says that the charset came from a content attribute, got_pragma that the http-equiv which
  // makes it valid was seen. They are compared after the loop, since the two attributes may come
  // in either order.
  bool seen_http_equiv = false, seen_content = false, seen_charset = false;
  bool need_pragma = false, got_pragma = false;
  std::optional<Encoding> charset;
  bool charset_from_content = false;
  while (auto attribute = get_attribute(bytes, at)) {
    if (attribute->name == "http-equiv" && !seen_http_equiv) {
      seen_http_equiv = true;
      if (attribute->value == "content-type") got_pragma = true;
    } else if (attribute->name == "content" && !seen_content) {
      seen_content = true;
      if (!charset) {
        // An unknown label leaves `charset` empty and need_pragma false, so a charset attribute
        // further on in the tag can still give the encoding.
        if (auto label = charset_in(attribute->value)) {
          charset = encoding_for_label(*label);
          charset_from_content = charset.has_value();
          need_pragma = charset.has_value();
        }
      }
    } else if (attribute->name == "charset" && !seen_charset) {
      seen_charset = true;
      if (!charset_from_content || !charset) {
        charset = encoding_for_label(attribute->value);
        charset_from_content = false;
        need_pragma = false;
      }
    }
  }
  // A content attribute such as "text/html; charset=koi8-r" without http-equiv="content-type"
  // declares nothing: need_pragma is set, got_pragma is not, and the prescan goes on behind this
  // element.
  if (!charset || (need_pragma && !got_pragma)) return std::nullopt;
  // In real UTF-16 every letter of the tag's name would have a zero byte beside it and the element
  // would not have been found, so the label cannot be true of these bytes.
  if (charset->name == "UTF-16LE" || charset->name == "UTF-16BE") return UTF_8;
  return charset;
}

}  // namespace

// Trims and lower-cases the label, then walks LABELS until a row is equal: " UTF8 " finds "utf8".
// An empty label is in no row. The Encoding returned holds views of string literals, so it does
// not depend on the lifetime of `label`.
std::optional<Encoding> encoding_for_label(std::string_view label) {
  const std::string lower = base::ascii_lowercase(base::trim_ascii(label));
  for (const Label& entry : LABELS) {
    if (entry.label == lower) return entry.encoding;
  }
  return std::nullopt;
}

// Searches behind the first ";" so that the media type itself is not taken for a parameter. From
// "text/html; charset=ISO-8859-1", charset_in() gets " charset=ISO-8859-1", and the table maps
// that label to windows-1252.
std::optional<Encoding> encoding_from_content_type(std::string_view content_type) {
  const std::size_t parameters = content_type.find(';');
  if (parameters == std::string_view::npos) return std::nullopt;
  const auto label = charset_in(content_type.substr(parameters + 1));
  if (!label) return std::nullopt;
  return encoding_for_label(*label);
}

// The three marks differ in their first byte, so the order of the tests does not matter. Input
// shorter than its mark matches nothing: a caller that holds one byte so far cannot take the empty
// result as final.
std::optional<Bom> sniff_bom(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return Bom{UTF_8, 3};
  if (bytes.starts_with("\xFE\xFF")) return Bom{UTF_16BE, 2};
  if (bytes.starts_with("\xFF\xFE")) return Bom{UTF_16LE, 2};
  return std::nullopt;
}

// Walks the bytes from tag to tag without building a tree. Each branch moves `at` forward by at
// least one byte, so the loop ends. A comment or declaration that does not end within the window
// ends the scan, since everything behind its start belongs to it.
std::optional<Encoding> prescan_meta_charset(std::string_view bytes) {
  bytes = bytes.substr(0, std::min(bytes.size(), PRESCAN_SIZE));
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::string_view rest = bytes.substr(at);
    if (rest.starts_with("<!--")) {
      // The search begins 2 bytes in, so the dashes that open a comment may also close it: an
      // opener followed at once by ">" is a whole comment, found at offset 2, and the scan goes on
      // at offset 5.
      const std::size_t end = bytes.find("-->", at + 2);
      if (end == std::string_view::npos) return std::nullopt;
      at = end + 3;
    } else if (rest.size() > 6 && base::iequals(rest.substr(0, 5), "<meta") && is_space_or_slash(rest[5])) {
      // Six bytes are the "<", the four letters of the name and the separator, which keeps out
      // names that merely begin with "meta". If the element gives no encoding, `at` stands on its
      // ">" or at the end, and the loop goes on from there.
      at += 6;
      if (auto encoding = meta_encoding(bytes, at)) return encoding;
    } else if (rest.size() > 2 && rest[0] == '<' &&
               (is_ascii_alpha(rest[1]) || (rest[1] == '/' && is_ascii_alpha(rest[2])))) {
      // Other tags are read attribute by attribute, not skipped to the next ">": a ">" inside a
      // quoted value must not end the tag, and a value that looks like a meta element must not be
      // taken for one.
      at += rest[1] == '/' ? 2 : 1;
      while (at < bytes.size() && !is_html_space(bytes[at]) && bytes[at] != '>') ++at;
      while (get_attribute(bytes, at)) {
      }
      // Steps over the ">". If the window ended first, `at` becomes one more than its size, which
      // the loop's test also takes as the end.
      ++at;
    } else if (rest.starts_with("<!") || rest.starts_with("</") || rest.starts_with("<?")) {
      const std::size_t end = bytes.find('>', at + 2);
      if (end == std::string_view::npos) return std::nullopt;
      at = end + 1;
    } else {
      ++at;
    }
  }
  return std::nullopt;
}

// Only the BOM gives bytes to skip. A header that names an unknown encoding counts as silent, and
// the prescan is asked. A UTF-16 charset from the header is kept as it is, unlike one found by the
// prescan.
std::optional<Declared> declared_encoding(std::string_view prefix, std::string_view content_type) {
  if (auto bom = sniff_bom(prefix)) return Declared{bom->encoding, bom->length};
  if (auto http = encoding_from_content_type(content_type)) return Declared{*http, 0};
  if (auto meta = prescan_meta_charset(prefix)) return Declared{*meta, 0};
  return std::nullopt;
}

}  // namespace stowlet::html
