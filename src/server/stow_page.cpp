#include "server/internal/stow_page.hpp"

#include <cassert>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/text.hpp"
#include "server/internal/assets.hpp"
#include "server/internal/response_headers.hpp"

namespace stowlet::server {
namespace {

constexpr std::string_view STYLE_PLACEHOLDER = "{{style}}";
constexpr std::string_view SCRIPT_PLACEHOLDER = "{{script}}";
constexpr std::string_view READER_STYLE_PLACEHOLDER = "{{reader_style}}";
constexpr std::string_view SHARES_PLACEHOLDER = "{{shares}}";
constexpr std::string_view QRCODE_INTEGRITY_PLACEHOLDER = "{{qrcode_integrity}}";

// The Subresource Integrity value of the QR code library: its policy source without the quotes.
std::string_view qrcode_integrity() {
  const std::string_view HASH = assets::QRCODE_JS_CSP_HASH;
  return HASH.substr(1, HASH.size() - 2);
}

// What the script does with a shared link when this device remembers the token: add it, or
// show it with a button that adds it.
enum class Shares { Add, Confirm };

std::string make_page(Shares shares) {
  std::string page = base::replace_all(base::replace_all(assets::STOW_HTML, STYLE_PLACEHOLDER, assets::STOW_CSS),
                                       SCRIPT_PLACEHOLDER, assets::STOW_JS);
  page = base::replace_all(page, QRCODE_INTEGRITY_PLACEHOLDER, qrcode_integrity());
  // Inside a template element the style is text only as long as nothing in it opens markup.
  assert(assets::READER_CSS.find_first_of("<&") == std::string_view::npos);
  page = base::replace_all(page, READER_STYLE_PLACEHOLDER, assets::READER_CSS);
  return base::replace_all(page, SHARES_PLACEHOLDER, shares == Shares::Add ? "add" : "confirm");
}

// The page and its policy never change while the service runs: both are made once.
const std::string& page(Shares shares) {
  static const std::string add = make_page(Shares::Add);
  static const std::string confirm = make_page(Shares::Confirm);
  return shares == Shares::Add ? add : confirm;
}

// Nothing from elsewhere: no other script, style, font or frame, the manifest only from this
// origin, no form submission, no <base>, and no framing of this page by others (it must not be
// shown inside a page that could dress it up, or get a click on its buttons). The one other
// script is the QR code library from this origin ('self': nothing this origin serves carries a
// request's text as script, and the element pins its digest). The script's requests, POST
// "/add", "/remove", "/list", "/info", "/search", "/entry", "/import" and "/export", go to this
// origin. The reading view's frame (srcdoc, sandboxed) inherits this policy on top of its own,
// so its style is allowed by digest here, and images from the web are allowed: the frame's
// copies show theirs. The page itself only ever puts text of others into its own elements.
const std::string& content_security_policy() {
  static const std::string text = fmt::format(
      "Content-Security-Policy: default-src 'none'; script-src 'self' {}; style-src {} {}; "
      "img-src 'self' https: http: data:; manifest-src 'self'; connect-src 'self'; base-uri 'none'; "
      "form-action 'none'; frame-ancestors 'none'",
      assets::STOW_JS_CSP_HASH, assets::STOW_CSS_CSP_HASH, assets::READER_CSS_CSP_HASH);
  return text;
}

// Fetch Metadata (W3C): "none" for a visit the user started in the browser (the address bar, a
// bookmark, an app's share sheet), "same-origin" for one from this service's own pages. Any
// other value, or none at all from an older browser, may be another site's doing.
Shares shares_for(const http::Request& request) {
  const std::string* site = request.header("Sec-Fetch-Site");
  return site != nullptr && (*site == "none" || *site == "same-origin") ? Shares::Add : Shares::Confirm;
}

}  // namespace

http::Response handle_stow(const http::Request& request) {
  auto response = http::Response::text(page(shares_for(request)));
  response.add_header(CONTENT_TYPE_HTML);
  response.add_header(content_security_policy());
  // Kept nowhere: a new version of the service takes effect at the next click, and the
  // window leaves no copy of a shared link in the browser's cache.
  response.add_header("Cache-Control: no-store");
  response.add_header("Referrer-Policy: no-referrer");
  return response;
}

}  // namespace stowlet::server
