// One HTTP(S) GET of a page, with fixed limits, streaming a 200 text/html body into the
// metadata extraction; when asked, the page's readable copy, made after the connection is
// closed, within a time limit of its own. Blocking; nothing of one fetch survives into the next
// (only the system's trust store, once read, is kept for the process).
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "article/article.hpp"

#include "webpage/fetch_limits.hpp"
#include "webpage/web_page.hpp"

namespace stowlet::webpage {

// Whether the fetch keeps the page's body and extracts a readable copy from it.
enum class Readable { Skip, Extract };

struct FetchOptions {
  Readable readable = Readable::Skip;
  // A stop requested through it ends a readable copy in progress: the page comes without one.
  std::stop_token stop;
  // Test seams only: production passes the defaults.
  std::chrono::milliseconds deadline = FETCH_DEADLINE;
  // The time of the readable copy, which begins after the fetch (and its deadline) is over.
  std::chrono::milliseconds copy_time_limit = article::EXTRACT_TIME_LIMIT;
  // A CA bundle (PEM) to trust instead of the system's root store.
  std::optional<std::string> ca_file;
};

// Fails as Http for anything but "http://" and "https://" URLs, before any connection.
[[nodiscard]] std::expected<WebPage, WebPageError> fetch_page(std::string_view url, const FetchOptions& options = {});

}  // namespace stowlet::webpage
