#include "server/add_endpoint.hpp"

#include <expected>
#include <mutex>
#include <string>
#include <utility>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "base/log.hpp"
#include "base/text.hpp"
#include "feed/feed.hpp"
#include "server/form_intake.hpp"
#include "server/response_headers.hpp"
#include "webpage/web_page.hpp"

namespace stowlet::server {
namespace {

constexpr RequestError INVALID_URL{"Invalid URL", 400};
constexpr RequestError UNREADABLE_FEED{"Unable to read feed file", 500};
constexpr RequestError UNSAVED_FEED{"Error saving feed file", 500};

// The success message, or why the link was not added.
std::expected<std::string_view, RequestError> add(http::Request& request, std::string_view private_token,
                                                  const PageFetcher& fetch, FeedFile& feed_file) {
  const auto fields = read_form(request);
  if (!fields) return std::unexpected(fields.error());
  if (auto authorised = check_token(last_field(*fields, "token"), private_token); !authorised) {
    return std::unexpected(authorised.error());
  }

  const std::string* url_field = last_field(*fields, "url");
  if (url_field == nullptr) return std::unexpected(INVALID_URL);
  // RFC 3986 section 3 "URI": a scheme is required, a fragment is allowed (links to a section
  // of a page are common), relative references are refused and nothing is trimmed.
  const auto parsed = boost::urls::parse_uri(*url_field);
  if (!parsed) return std::unexpected(INVALID_URL);
  boost::urls::url url(*parsed);
  // Schemes are case-insensitive (RFC 3986 section 6.2.2.1); the lower-case form is the one
  // fetched, logged and stored.
  url.normalize_scheme();
  const std::string url_text(url.buffer());

  webpage::WebPage page;
  if (auto fetched = fetch(url_text)) {
    page = std::move(*fetched);
  } else {
    STOWLET_WARN(log::SERVER, "Failed to fetch {}: {}", url_text, fetched.error().text());
  }
  if (const std::string* title = last_field(*fields, "title")) webpage::replace_if_longer(page.title, normalize_newlines(*title));

  // Taken only now: a slow page must never keep the feed locked.
  std::unique_lock lock(feed_file.lock);
  auto feed = feed_file.kept.read(feed_file.path);
  if (!feed) {
    STOWLET_ERROR(log::SERVER, "Unable to read feed file: {}", feed.error().text());
    return std::unexpected(UNREADABLE_FEED);
  }
  auto added = feed->add_link(url, std::move(page));
  if (!added) {
    // Only a failing random source gets here; the entry could not be made, so nothing is saved.
    STOWLET_ERROR(log::SERVER, "Unable to save feed: {}", added.error().text());
    return std::unexpected(UNSAVED_FEED);
  }
  if (*added == feed::AddOutcome::Duplicate) {
    feed_file.kept.keep(std::move(*feed));
    return "Duplicate\n";
  }
  feed->trim();
  if (auto saved = feed_file.kept.save(std::move(*feed)); !saved) {
    STOWLET_ERROR(log::SERVER, "Unable to save feed: {}", saved.error().text());
    return std::unexpected(UNSAVED_FEED);
  }
  return "Added\n";
}

}  // namespace

http::Response handle_add(http::Request& request, std::string_view private_token, const PageFetcher& fetch,
                          FeedFile& feed_file) {
  const auto outcome = add(request, private_token, fetch, feed_file);
  http::Response response;
  if (outcome) {
    response = http::Response::text(std::string(*outcome));
    response.status = 201;
  } else {
    response = http::Response::text(fmt::format("Failed: {}\n", outcome.error().message));
    response.status = outcome.error().status;
  }
  response.add_header(ALLOW_ANY_ORIGIN);
  return response;
}

}  // namespace stowlet::server
