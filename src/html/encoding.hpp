// Which character encoding a page's bytes are in, as the WHATWG Encoding and HTML standards
// find it: a byte order mark, the charset parameter of the HTTP Content-Type, and the meta
// prescan of the document's first bytes; and the labels of the encodings we decode, mapped to
// the names glibc's iconv knows them by.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace stowlet::html {

struct Encoding {
  std::string_view name;        // the WHATWG Encoding standard's name, e.g. "windows-1252"
  std::string_view iconv_name;  // the glibc iconv name that decodes it
  [[nodiscard]] bool is_utf8() const { return name == "UTF-8"; }
  friend bool operator==(const Encoding& a, const Encoding& b) { return a.name == b.name; }
};

inline constexpr Encoding UTF_8{"UTF-8", "UTF-8"};
inline constexpr Encoding WINDOWS_1252{"windows-1252", "CP1252"};

// The meta prescan looks at no more than this many bytes. WHATWG HTML ("prescan a byte stream")
// stops at 1024; browsers look further into a long head (Chromium goes on until the body's
// content), and pages with a head full of scripts and styles before their <meta charset> are
// common enough that stopping at 1024 decodes them wrongly.
inline constexpr std::size_t PRESCAN_SIZE = 4096;

// The encoding a WHATWG label names (ASCII case and surrounding white space ignored); empty
// for labels we do not know or do not decode (replacement, x-user-defined is windows-1252).
[[nodiscard]] std::optional<Encoding> encoding_for_label(std::string_view label);

// The charset parameter of a Content-Type value ("text/html; charset=ISO-8859-1"), when it
// names a known encoding.
[[nodiscard]] std::optional<Encoding> encoding_from_content_type(std::string_view content_type);

// The encoding a byte order mark at the start of `bytes` gives, and the mark's length.
struct Bom {
  Encoding encoding;
  std::size_t length;
};
[[nodiscard]] std::optional<Bom> sniff_bom(std::string_view bytes);

// The WHATWG meta prescan over the first PRESCAN_SIZE bytes of `bytes`: a <meta charset> or a
// <meta http-equiv="content-type" content="...charset=..."> outside comments. A UTF-16 label
// gives UTF-8, as the standard says for a label found in ASCII-compatible bytes.
[[nodiscard]] std::optional<Encoding> prescan_meta_charset(std::string_view bytes);

// What the page itself declares, in the order browsers take it: the BOM, then the HTTP
// charset, then the meta prescan of `prefix` (the body's first bytes; PRESCAN_SIZE suffice).
// `bom_length` is the number of bytes to skip. Empty when nothing is declared.
struct Declared {
  Encoding encoding;
  std::size_t bom_length = 0;
};
[[nodiscard]] std::optional<Declared> declared_encoding(std::string_view prefix, std::string_view content_type);

}  // namespace stowlet::html
