#include "server/feed_endpoint.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>

#include "base/http_date.hpp"
#include "base/log.hpp"
#include "server/pages.hpp"
#include "server/response_headers.hpp"

namespace stowlet::server {
namespace {

using std::chrono::system_clock;

// Whole seconds: a file may be dated anywhere up to year 9999, past the nanoseconds of
// system_clock (2262); the fraction of the second matters to neither header nor comparison.
std::chrono::sys_seconds modification_second(const struct stat& status) {
  return std::chrono::sys_seconds(std::chrono::seconds(status.st_mtim.tv_sec));
}

// The HTTP-date of a second, kept: a feed's date changes only when it is saved, and every
// answer about it needs the text.
const std::string& http_date_of(std::chrono::sys_seconds second) {
  thread_local HttpDateText date;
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
  const auto date = parse_http_date(*since);
  return date && modified <= *date;
}

http::Response open_failure(std::error_code error, std::shared_lock<std::shared_mutex>& lock) {
  STOWLET_ERROR(log::SERVER, "Unable to open feed file: {}", error.message());
  lock.unlock();
  return error_page();
}

}  // namespace

http::Response handle_feed(const http::Request& request, FeedFile& feed_file) {
  // The lock covers opening and checking the file only. A save replaces the file by rename and
  // never changes an open one, so the bytes streamed from this descriptor stay those of one
  // consistent feed however slowly the client reads them, and no client holds the lock.
  std::shared_lock lock(feed_file.lock);
  UniqueFd file(::open(feed_file.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file) return open_failure({errno, std::system_category()}, lock);
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return open_failure({errno, std::system_category()}, lock);
  // A directory opens, but cannot be streamed; O_NONBLOCK above keeps a FIFO from blocking.
  if (!S_ISREG(status.st_mode)) {
    return open_failure(std::make_error_code(S_ISDIR(status.st_mode) ? std::errc::is_a_directory
                                                                     : std::errc::invalid_argument),
                        lock);
  }

  lock.unlock();

  const auto modified = modification_second(status);
  // RFC 9110 section 8.8.2.1: a Last-Modified later than the Date of the message is replaced
  // by that Date; the comparison below still uses the file's own time, so a clock step can
  // cost a client one full answer, never a wrong 304.
  const auto now = std::chrono::floor<std::chrono::seconds>(system_clock::now());
  const std::string& last_modified = http_date_of(std::min(modified, now));
  http::Response response;
  if (not_modified(request, modified, modified <= now ? &last_modified : nullptr)) {
    response.status = 304;
    response.add_header("Last-Modified", last_modified);
    return response;
  }
  response.add_header(CONTENT_TYPE_ATOM);
  response.add_header("Last-Modified", last_modified);
  response.body = http::FileBody{std::move(file), static_cast<std::uint64_t>(status.st_size)};
  return response;
}

}  // namespace stowlet::server
