#include "server/stow_page.hpp"

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/text.hpp"
#include "server/assets.hpp"
#include "server/response_headers.hpp"

namespace stowlet::server {
namespace {

constexpr std::string_view STYLE_PLACEHOLDER = "{{style}}";
constexpr std::string_view SCRIPT_PLACEHOLDER = "{{script}}";

// The page and its policy never change while the service runs: both are made once.
const std::string& page() {
  static const std::string text =
      replace_all(replace_all(assets::STOW_HTML, STYLE_PLACEHOLDER, assets::STOW_CSS), SCRIPT_PLACEHOLDER,
                  assets::STOW_JS);
  return text;
}

// Nothing from elsewhere: no other script, style, image, font or frame, no form submission,
// no <base>, and no framing of this page by others (it must not be shown inside a page that
// could dress it up). The script's one request, POST "/add", goes to this origin.
const std::string& content_security_policy() {
  static const std::string text = fmt::format(
      "Content-Security-Policy: default-src 'none'; script-src {}; style-src {}; connect-src 'self'; "
      "base-uri 'none'; form-action 'none'; frame-ancestors 'none'",
      assets::STOW_JS_CSP_HASH, assets::STOW_CSS_CSP_HASH);
  return text;
}

}  // namespace

http::Response handle_stow() {
  auto response = http::Response::text(page());
  response.add_header(CONTENT_TYPE_HTML);
  response.add_header(content_security_policy());
  // Kept nowhere: a new version of the service takes effect at the next click, and the
  // window leaves no copy in the browser's cache.
  response.add_header("Cache-Control: no-store");
  response.add_header("Referrer-Policy: no-referrer");
  return response;
}

}  // namespace stowlet::server
