// A readable copy of a web page: its main content as a small, clean subset of HTML, and the
// same content as plain text. A document goes in, the readable content comes out; nothing here
// knows of feeds or HTTP.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <stop_token>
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

// The bytes of a page that extraction reads: a longer body is taken as cut there, and a fetch
// keeps no more of it.
inline constexpr std::size_t MAX_PAGE_SIZE = 8 * 1024 * 1024;

// The time one copy may take, decoding, parsing, finding and writing its content: past it the
// page gets none. A page of MAX_PAGE_SIZE takes a fraction of it (bench/README.md); a page made
// to take longer gets no copy rather than a worker's time.
inline constexpr std::chrono::milliseconds EXTRACT_TIME_LIMIT{2000};

struct ExtractLimits {
  std::chrono::milliseconds time_limit = EXTRACT_TIME_LIMIT;  // shorter only in tests
  // A stop requested through it ends a copy in progress.
  std::stop_token stop;
};

// Why a page got no copy although it might have had one.
class ExtractError {
 public:
  enum class Kind { OverTime, Stopped };

  static ExtractError over_time(std::chrono::milliseconds limit) { return {Kind::OverTime, limit}; }
  static ExtractError stopped() { return {Kind::Stopped, {}}; }

  [[nodiscard]] Kind kind() const { return kind_; }
  // "it took longer than {limit} ms" or "the service is stopping".
  [[nodiscard]] std::string text() const {
    switch (kind_) {
      case Kind::OverTime: return "it took longer than " + std::to_string(limit_.count()) + " ms";
      case Kind::Stopped: return "the service is stopping";
    }
    return {};
  }

  friend bool operator==(const ExtractError&, const ExtractError&) = default;

 private:
  ExtractError(Kind kind, std::chrono::milliseconds limit) : kind_(kind), limit_(limit) {}

  Kind kind_;
  std::chrono::milliseconds limit_;
};

// Decodes `body` (the page's bytes, perhaps cut at a limit) to UTF-8, parses it as browsers do
// and finds its main content. Empty when there is none; an error when the copy ran past its
// time limit or was stopped. Time and memory grow with the body's size, at most MAX_PAGE_SIZE,
// and not with its nesting.
[[nodiscard]] std::expected<std::optional<Article>, ExtractError> extract_article(std::string_view body,
                                                                                  const Source& source,
                                                                                  const ExtractLimits& limits = {});

// The whole of `html`, an article that another tool already took from its page (an import's
// copy), in the same clean subset as extract_article's, URLs made absolute against `page_url`.
// `html` is read as UTF-8 (bad bytes become U+FFFD), at most MAX_PAGE_SIZE bytes of it, within
// EXTRACT_TIME_LIMIT. Empty when it holds no text or takes longer. Clean content comes out as it went in.
[[nodiscard]] std::optional<Article> clean_article(std::string_view html, std::string_view page_url);

}  // namespace stowlet::article
