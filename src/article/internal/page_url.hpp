// Making the URLs of a page absolute (RFC 3986 section 5, with the WHATWG URL standard's
// leniency for white space and unescaped bytes) and letting only safe schemes through.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace stowlet::article {

// A URL longer than this is not kept in the content.
inline constexpr std::size_t MAX_URL_SIZE = 2048;

enum class UrlUse { Link, Image };

class UrlResolver {
 public:
  // `page_url` is the page's address; `base_href` the page's <base href>, perhaps empty.
  UrlResolver(std::string_view page_url, std::string_view base_href);
  ~UrlResolver();
  UrlResolver(UrlResolver&&) noexcept;
  UrlResolver& operator=(UrlResolver&&) noexcept;

  // The reference made absolute: http or https, or for links also mailto; empty for any other
  // scheme, a reference that cannot be read, no usable base, or a result over MAX_URL_SIZE.
  [[nodiscard]] std::optional<std::string> resolve(std::string_view reference, UrlUse use) const;
  // The page's own address when it is an http(s) URL of at most MAX_URL_SIZE bytes.
  [[nodiscard]] const std::optional<std::string>& page() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace stowlet::article
