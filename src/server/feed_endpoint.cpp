#include "server/feed_endpoint.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>

#include "base/http_date.hpp"
#include "base/log.hpp"
#include "server/log_target.hpp"
#include "server/pages.hpp"
#include "server/response_headers.hpp"

namespace stowlet::server {
namespace {

using std::chrono::system_clock;

// The HTTP-date of a second, kept: a feed's date changes only when it is saved, and every
// answer about it needs the text.
const std::string& http_date_of(std::chrono::sys_seconds second) {
  thread_local base::HttpDateText date;
  return date.of(second);
}

// RFC 9110 section 13.1.3: not modified when the file's modification second is not later
// than the date given. An unparseable date, or a file dated before the epoch, is served.
// `modified_text`, when given, is the HTTP-date of `modified` itself.
bool not_modified(const http::Request& request, std::chrono::sys_seconds modified, const std::string* modified_text) {
  const std::string* since = request.header("If-Modified-Since");
  if (!since || modified < std::chrono::sys_seconds{}) return false;
  // A poll usually echoes the Last-Modified it was given: that text names this very second.
  if (modified_text && *since == *modified_text) return true;
  const auto date = base::parse_http_date(*since);
  return date && modified <= *date;
}

http::Response open_failure(std::error_code error) {
  STOWLET_ERROR(LOG_TARGET, "Unable to open feed file: {}", error.message());
  return error_page();
}

}  // namespace

http::Response handle_feed(const http::Request& request, const feed::Store& store) {
  // RFC 9110 section 8.8.2.1: a Last-Modified later than the Date of the message is replaced
  // by that Date; the comparison still uses the file's own time, so a clock step can cost a
  // client one full answer, never a wrong 304.
  const auto now = std::chrono::floor<std::chrono::seconds>(system_clock::now());
  const auto answer_not_modified = [&](std::chrono::sys_seconds modified) -> std::optional<http::Response> {
    const std::string& last_modified = http_date_of(std::min(modified, now));
    if (!not_modified(request, modified, modified <= now ? &last_modified : nullptr)) return std::nullopt;
    http::Response response;
    response.status = 304;
    response.add_header("Last-Modified", last_modified);
    return response;
  };
  // Most requests are polls that get 304: for those the file's second is all that is needed,
  // and no file is opened.
  if (request.header("If-Modified-Since") != nullptr) {
    if (const auto modified = store.modified()) {
      if (auto response = answer_not_modified(*modified)) return std::move(*response);
    }
  }
  auto served = store.open_for_serving();
  if (!served) return open_failure(served.error());
  if (auto response = answer_not_modified(served->modified)) return std::move(*response);
  http::Response response;
  response.add_header(CONTENT_TYPE_ATOM);
  response.add_header("Last-Modified", http_date_of(std::min(served->modified, now)));
  response.body = http::FileBody{std::move(served->fd), served->size};
  return response;
}

}  // namespace stowlet::server
