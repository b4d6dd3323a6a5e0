// How the service reaches the page fetcher: main fills it with the real fetch, tests with a fake.
// The stop token is the server's: a stop requested through it ends the work on a page that may
// end early (its readable copy).
#pragma once

#include <expected>
#include <functional>
#include <stop_token>
#include <string_view>

#include "webpage/web_page.hpp"

namespace stowlet::server {

using PageFetcher =
    std::function<std::expected<webpage::WebPage, webpage::WebPageError>(std::string_view url, std::stop_token stop)>;

}  // namespace stowlet::server
