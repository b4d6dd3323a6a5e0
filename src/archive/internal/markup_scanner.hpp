// A forward scanner over HTML-like markup for the bookmark readers: start and end tags with
// their attributes, and the text between them. Not an HTML parser: it builds no tree, knows
// no element's content model and passes over comments and declarations. It never goes back,
// keeps nothing but views into the bytes, and counts physical lines as it goes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stowlet::archive {

struct MarkupAttribute {
  std::string name;        // ASCII lower-cased
  std::string_view value;  // raw: character references not yet decoded
};

struct MarkupToken {
  enum class Kind { StartTag, EndTag, Text };
  Kind kind = Kind::Text;
  std::string name;       // tags: ASCII lower-cased
  std::string_view text;  // Text: raw
  std::vector<MarkupAttribute> attributes;
  std::size_t line = 1;  // where the token begins

  // The attribute's raw value, empty when absent.
  [[nodiscard]] std::optional<std::string_view> attribute(std::string_view name) const;
};

class MarkupScanner {
 public:
  explicit MarkupScanner(std::string_view bytes) : bytes_(bytes) {}
  // The next token; empty at the end. A tag cut short by the end of the file ends the scan.
  [[nodiscard]] std::optional<MarkupToken> next();

 private:
  void count_lines_to(std::size_t position);
  void skip_to(std::string_view marker);

  std::string_view bytes_;
  std::size_t at_ = 0;
  std::size_t counted_ = 0;
  std::size_t line_ = 1;
};

// Replaces the character references bookmark files use: &amp; &lt; &gt; &quot; &apos; &nbsp;
// and numeric ones (a code point that is not a character becomes U+FFFD). Other text, unknown
// names included, is kept as it is.
[[nodiscard]] std::string decode_references(std::string_view text);

}  // namespace stowlet::archive
