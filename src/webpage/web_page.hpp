// What a page fetch yields: the page's metadata (and, when asked for, its readable copy), and
// why a fetch failed. Plain values in a header of their own, which needs nothing of the
// fetcher's code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "article/article.hpp"

namespace stowlet::webpage {

// Three optional UTF-8 texts; a present text may be empty. All absent: nothing is known.
struct WebPage {
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> author;
  // The page's readable copy: only when the fetch was asked for one and main content was found.
  std::optional<article::Article> readable;
  // The page declares no encoding and is not UTF-8: its texts were read as windows-1252, the
  // guess browsers make, and a title its client offers is the better one.
  bool encoding_guessed = false;
  friend bool operator==(const WebPage&, const WebPage&) = default;
};

// The merge rule for a field of a WebPage when another candidate turns up: an absent field
// takes the candidate (even an empty one); a present field is replaced only by a candidate
// longer in bytes, so among equals the first one stays.
inline void replace_if_longer(std::optional<std::string>& field, std::string_view candidate) {
  if (!field || field->size() < candidate.size()) field.emplace(candidate);
}

class WebPageError {
 public:
  enum class Kind { Http, Io, Unsuccessful, NotHtml };

  static WebPageError http(std::string error) { return {Kind::Http, std::move(error), 0}; }
  static WebPageError io(std::string error) { return {Kind::Io, std::move(error), 0}; }
  static WebPageError unsuccessful(std::int32_t status, std::string reason) {
    return {Kind::Unsuccessful, std::move(reason), status};
  }
  static WebPageError not_html() { return {Kind::NotHtml, {}, 0}; }

  [[nodiscard]] Kind kind() const { return kind_; }
  // Http and Io: the failure's text; Unsuccessful: the reason phrase as sent.
  [[nodiscard]] const std::string& detail() const { return detail_; }
  [[nodiscard]] std::int32_t status() const { return status_; }

  // "HTTP error: {error}", "I/O error: {error}",
  // "HTTP request was unsuccessful: {reason} ({status})" or "Response was not HTML".
  [[nodiscard]] std::string text() const {
    switch (kind_) {
      case Kind::Http: return "HTTP error: " + detail_;
      case Kind::Io: return "I/O error: " + detail_;
      case Kind::Unsuccessful:
        return "HTTP request was unsuccessful: " + detail_ + " (" + std::to_string(status_) + ")";
      case Kind::NotHtml: return "Response was not HTML";
    }
    return {};
  }

  friend bool operator==(const WebPageError&, const WebPageError&) = default;

 private:
  WebPageError(Kind kind, std::string detail, std::int32_t status)
      : kind_(kind), detail_(std::move(detail)), status_(status) {}

  Kind kind_;
  std::string detail_;
  std::int32_t status_;
};

}  // namespace stowlet::webpage
