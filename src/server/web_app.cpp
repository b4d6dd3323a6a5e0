/*
 * Answers for the web app's fixed files: each handler wraps bytes held in the program, whatever
 * the request says.
 */
#include "server/internal/web_app.hpp"

#include <string>

#include "server/internal/assets.hpp"
#include "server/internal/response_headers.hpp"

namespace stowlet::server {
namespace {

// The view's length governs the copy, so zero bytes inside a PNG survive. `content_type` is a
// whole header line, name included.
http::Response fixed_file(std::string_view bytes, std::string_view content_type) {
  auto response = http::Response::text(std::string(bytes));
  response.add_header(content_type);
  return response;
}

}  // namespace

http::Response handle_web_app_manifest() { return fixed_file(assets::WEB_APP_MANIFEST, CONTENT_TYPE_MANIFEST); }

http::Response handle_icon_192() { return fixed_file(assets::ICON_192_PNG, CONTENT_TYPE_PNG); }

http::Response handle_icon_512() { return fixed_file(assets::ICON_512_PNG, CONTENT_TYPE_PNG); }

http::Response handle_qrcode_script() {
  auto response = fixed_file(assets::QRCODE_JS, CONTENT_TYPE_JAVASCRIPT);
  // Browsers then refuse the script unless its declared type is a JavaScript one.
  response.add_header("X-Content-Type-Options: nosniff");
  return response;
}

}  // namespace stowlet::server
