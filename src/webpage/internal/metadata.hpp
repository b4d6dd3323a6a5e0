// Title, description and author of an HTML page, read from its token stream in one pass.
// Push the body through MetadataExtractor::feed as it arrives and call finish at its end, or
// hand a read function to extract_metadata, which pulls through a 16 KiB buffer. Memory stays
// flat whatever the page: each text kept (the title text, a content value, each field) holds
// at most MAX_TEXT_SIZE bytes of whole UTF-8 characters, and the tokenizer is bounded alike.
// The page's bytes reach the tokenizer through html::PageDecoder, which decides their encoding
// as the readable copy's decoding does: a page in another encoding, declared or guessed, is
// turned into UTF-8 on the way, and a UTF-8 page goes to it as it came.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "html/html_tokenizer.hpp"
#include "webpage/web_page.hpp"

namespace stowlet::webpage {

class MetadataExtractor {
 public:
  // `text_limit` bounds every text kept; only tests and fuzzing make it smaller.
  // `content_type` is the response's Content-Type value, for its charset.
  explicit MetadataExtractor(std::size_t text_limit = html::MAX_TEXT_SIZE, std::string_view content_type = {});
  ~MetadataExtractor();
  MetadataExtractor(MetadataExtractor&&) noexcept;
  MetadataExtractor& operator=(MetadataExtractor&&) noexcept;

  // Any split of the body into pieces gives the same result.
  void feed(std::string_view bytes);
  // Ends the input and returns what was found. Call once.
  [[nodiscard]] WebPage finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Reads into the buffer; returns the number of bytes read (0 at the end of the body) or the
// read failure's text.
using BodyRead = std::function<std::expected<std::size_t, std::string>(std::span<char>)>;

inline constexpr std::size_t EXTRACT_BUFFER_SIZE = 16 * 1024;

// Reads the whole body; a failed read gives WebPageError::io with its text.
[[nodiscard]] std::expected<WebPage, WebPageError> extract_metadata(const BodyRead& read);

}  // namespace stowlet::webpage
