// A readable copy of a web page: its main content as a small, clean subset of HTML, and the
// same content as plain text. A document goes in, the readable content comes out; nothing here
// knows of feeds or HTTP.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace stowlet::article {

struct Article {
  // The main content in the clean subset, every URL absolute; at most MAX_CONTENT_SIZE bytes.
  std::string html;
  // The same content as UTF-8 text: a line per block, an empty line between blocks.
  std::string text;
  friend bool operator==(const Article&, const Article&) = default;
};

// What is known of the page besides its bytes.
struct Source {
  // The page's address after redirects: URLs in the page are made absolute against it.
  std::string_view url;
  // The value of the response's Content-Type header, for its charset parameter; may be empty.
  std::string_view content_type;
  // The entry's title, when known: a heading that says the same and opens the text is left
  // out. May be empty.
  std::string_view title = {};
};

// The largest content: a longer one is cut after a whole block and ends in a link to the page.
inline constexpr std::size_t MAX_CONTENT_SIZE = 256 * 1024;

// The bytes of a page that extraction reads: a longer body is taken as cut there.
inline constexpr std::size_t MAX_DOCUMENT_SIZE = 8 * 1024 * 1024;

// Decodes `body` (the page's bytes, perhaps cut at a limit) to UTF-8, parses it and finds its
// main content. Empty when there is none. Time and memory grow with the body's size, at most
// MAX_DOCUMENT_SIZE, and not with its nesting.
[[nodiscard]] std::optional<Article> extract_article(std::string_view body, const Source& source);

}  // namespace stowlet::article
