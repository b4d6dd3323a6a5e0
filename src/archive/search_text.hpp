// Text as the search index reads it, and the owner's words as a search. The index's tokenizer
// (FTS5's unicode61, folding case and accents) splits words at spaces and punctuation, which
// scripts written without spaces (Chinese, Japanese, Thai, ...) do not have; so their characters
// are set apart here, each a word of its own, in the text and in the query alike, and a word of
// any length in them is found as a phrase of its characters. The same function prepares both
// sides, so they always agree.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace stowlet::archive {

// Set between characters of scripts without spaces; the tokenizer takes it as a separator and
// plain_form removes it again.
inline constexpr char INDEX_SEPARATOR = '\x1f';
// Of a query, only the first bytes and words are read: more words only narrow a search that
// already finds little, and each costs a walk through the index.
inline constexpr std::size_t MAX_QUERY_BYTES = 1024;
inline constexpr std::size_t MAX_QUERY_WORDS = 16;

// Valid UTF-8 (invalid sequences become U+FFFD), without NUL and the other C0 controls but tab,
// line feed and carriage return.
[[nodiscard]] std::string clean_text(std::string_view text);
// clean_text, then every character of a script without spaces set apart by INDEX_SEPARATOR.
[[nodiscard]] std::string index_form(std::string_view text);
// index_form's text with the separators taken out again.
[[nodiscard]] std::string plain_form(std::string_view indexed);

// The owner's words as an FTS5 match expression: each word a quoted phrase (never an operator,
// a column filter or a group), all of them required, the last one a prefix unless the query
// ends with a space or punctuation. Punctuation and symbols separate words as they do in the
// text. Nothing when the query holds no word.
[[nodiscard]] std::optional<std::string> match_expression(std::string_view query);

}  // namespace stowlet::archive
