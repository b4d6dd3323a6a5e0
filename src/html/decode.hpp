// Turning page bytes into UTF-8 with glibc's iconv. Bytes that are not valid in the encoding
// become U+FFFD, one per bad byte, so every result is valid UTF-8 whatever came in.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "html/encoding.hpp"

namespace stowlet::html {

// A streaming decoder: any split of the input gives the same output. UTF-8 input is checked
// and repaired the same way, without iconv.
class Utf8Decoder {
 public:
  explicit Utf8Decoder(const Encoding& encoding);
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

// The whole page as UTF-8: the declared encoding (see declared_encoding), or, when nothing is
// declared, UTF-8 if the bytes are valid UTF-8 and windows-1252 otherwise.
[[nodiscard]] std::string decode_page(std::string_view body, std::string_view content_type);

}  // namespace stowlet::html
