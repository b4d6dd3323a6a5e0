#include "server/internal/pages.hpp"

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/markup.hpp"
#include "base/text.hpp"
#include "server/internal/access_log.hpp"
#include "server/internal/assets.hpp"
#include "server/internal/response_headers.hpp"
#include "server/internal/socket_address.hpp"

namespace stowlet::server {
namespace {

constexpr std::string_view LOGO_PLACEHOLDER = "{{logo}}";
constexpr std::string_view FEED_PLACEHOLDER = "{{feed}}";

// The index page with the logo in place, made once: the only part that varies per request is
// the feed address.
const std::string& index_with_logo() {
  static const std::string page = base::replace_all(assets::INDEX_HTML, LOGO_PLACEHOLDER, assets::LOGO_SVG);
  return page;
}

http::Response html(std::string_view page, std::uint16_t status) {
  auto response = http::Response::text(std::string(page));
  response.add_header(CONTENT_TYPE_HTML);
  response.status = status;
  return response;
}

}  // namespace

http::Response handle_index(const http::Request& request, const boost::asio::ip::tcp::endpoint& bound) {
  const std::string* host = request.header("Host");
  // Behind an HTTPS proxy the address a reader should be given is the https one: the plain one
  // would send the feed token in the clear on every poll before the proxy redirects it. Only
  // the exact value "https" counts; anything else the header may carry keeps http.
  const std::string* forwarded_proto = request.header("X-Forwarded-Proto");
  const std::string_view scheme = forwarded_proto && *forwarded_proto == "https" ? "https" : "http";
  const std::string feed = base::html_escape(
      fmt::format("{}://{}/feed/{}", scheme, host ? *host : format_socket_address(bound), FEED_TOKEN_PLACEHOLDER));
  auto response = http::Response::text(base::replace_all(index_with_logo(), FEED_PLACEHOLDER, feed));
  response.add_header(CONTENT_TYPE_HTML);
  return response;
}

http::Response handle_not_found() { return html(assets::NOT_FOUND_HTML, 404); }

http::Response error_page() { return html(assets::ERROR_HTML, 500); }

}  // namespace stowlet::server
