// How the service reaches the page fetcher: main fills it with the real fetch, tests with a fake.
#pragma once

#include <expected>
#include <functional>
#include <string_view>

#include "webpage/web_page.hpp"

namespace stowlet::server {

using PageFetcher = std::function<std::expected<webpage::WebPage, webpage::WebPageError>(std::string_view url)>;

}  // namespace stowlet::server
