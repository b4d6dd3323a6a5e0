// Turning a page's bytes into UTF-8. PageDecoder decides the page's encoding, the one way both
// the metadata and the readable copy take it, and decodes as the bytes arrive; Utf8Decoder
// decodes from a known encoding, with glibc's iconv or, for windows-1252, its WHATWG table.
// Bytes that are not valid in the encoding become U+FFFD, one per bad byte, so every result is
// valid UTF-8 whatever came in (unless UTF-8 is asked to pass unchecked).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "html/encoding.hpp"

namespace stowlet::html {

// What bad bytes of a page read as UTF-8 become: U+FFFD, or nothing changes (for a reader that
// judges each text's bytes itself, as the metadata does).
enum class BadUtf8 { Replace, Keep };

// A streaming decoder: any split of the input gives the same output. UTF-8 input is checked
// and repaired the same way, without iconv.
class Utf8Decoder {
 public:
  explicit Utf8Decoder(const Encoding& encoding, BadUtf8 bad_utf8 = BadUtf8::Replace);
  ~Utf8Decoder();
  Utf8Decoder(Utf8Decoder&&) noexcept;
  Utf8Decoder& operator=(Utf8Decoder&&) noexcept;

  // Appends the UTF-8 for `bytes` to `out`; a sequence cut at the end waits for the next call.
  void feed(std::string_view bytes, std::string& out);
  // Ends the input: a sequence still cut short becomes U+FFFD.
  void finish(std::string& out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A page declares nothing and its bytes are judged from the first byte above ASCII for this
// many bytes: UTF-8 when they are UTF-8 (a sequence cut at their end aside), windows-1252
// otherwise. Real windows-1252 text is not UTF-8 at its first letter with an accent, and a
// UTF-8 page with one stray byte further on stays UTF-8, as browsers read both.
inline constexpr std::size_t SNIFF_SIZE = 4096;

// How the page's encoding was found.
struct PageEncoding {
  Encoding encoding;
  // Nothing declared it and the bytes are not UTF-8: windows-1252 is the guess browsers in
  // most locales make. A text read by it is less sure than one the client knows.
  bool guessed = false;
};

// The page's bytes as UTF-8, in the encoding that the page declares (its BOM, then the HTTP
// charset, then a <meta> in its first PRESCAN_SIZE bytes) or, when it declares none, that its
// first bytes above ASCII show (see SNIFF_SIZE); a page of ASCII only is UTF-8. Holds at most
// PRESCAN_SIZE + SNIFF_SIZE bytes back until it has decided.
class PageDecoder {
 public:
  // `content_type` is the response's Content-Type value, for its charset; may be empty.
  explicit PageDecoder(std::string_view content_type, BadUtf8 bad_utf8 = BadUtf8::Replace);
  ~PageDecoder();
  PageDecoder(PageDecoder&&) noexcept;
  PageDecoder& operator=(PageDecoder&&) noexcept;

  // Receives the UTF-8 in pieces, in order: views of the input where it passes unchanged,
  // otherwise of the decoder's own buffer, valid during the call.
  using Sink = std::function<void(std::string_view utf8)>;

  // Gives `out` the UTF-8 for `bytes` and for any held back before them that can go now.
  void feed(std::string_view bytes, const Sink& out);
  // Ends the input, giving what was still held back.
  void finish(const Sink& out);
  // Empty until decided; decided at the latest by finish().
  [[nodiscard]] const std::optional<PageEncoding>& encoding() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The whole page as UTF-8, decoded as PageDecoder decodes it.
[[nodiscard]] std::string decode_page(std::string_view body, std::string_view content_type);

}  // namespace stowlet::html
