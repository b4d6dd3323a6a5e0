#include "server/remove_endpoint.hpp"

#include <expected>
#include <mutex>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "feed/feed.hpp"
#include "server/form_intake.hpp"
#include "server/response_headers.hpp"

namespace stowlet::server {
namespace {

constexpr RequestError NO_SUCH_ENTRY{"No entry with this URL", 404};
constexpr RequestError UNREADABLE_FEED{"Unable to read feed file", 500};
constexpr RequestError UNSAVED_FEED{"Error saving feed file", 500};

// The success message, or why nothing was removed.
std::expected<std::string_view, RequestError> remove(http::Request& request, std::string_view private_token,
                                                     FeedFile& feed_file) {
  const auto fields = read_form(request);
  if (!fields) return std::unexpected(fields.error());
  if (auto authorised = check_token(last_field(*fields, "token"), private_token); !authorised) {
    return std::unexpected(authorised.error());
  }
  const auto url = parse_url_field(last_field(*fields, "url"));
  if (!url) return std::unexpected(url.error());

  // From the read to the end of the save, as for an addition: no other change of the feed can
  // come in between, and no reader sees a file that is not whole.
  std::unique_lock lock(feed_file.lock);
  auto feed = feed_file.kept.read(feed_file.path);
  if (!feed) {
    STOWLET_ERROR(log::SERVER, "Unable to read feed file: {}", feed.error().text());
    return std::unexpected(UNREADABLE_FEED);
  }
  if (!feed->remove_link(url->buffer())) {
    // Unchanged, so it may be handed out again without parsing the file.
    feed_file.kept.keep(std::move(*feed));
    return std::unexpected(NO_SUCH_ENTRY);
  }
  if (auto saved = feed_file.kept.save(std::move(*feed)); !saved) {
    STOWLET_ERROR(log::SERVER, "Unable to save feed: {}", saved.error().text());
    return std::unexpected(UNSAVED_FEED);
  }
  return "Removed\n";
}

}  // namespace

http::Response handle_remove(http::Request& request, std::string_view private_token, FeedFile& feed_file) {
  const auto outcome = remove(request, private_token, feed_file);
  http::Response response;
  if (outcome) {
    response = http::Response::text(std::string(*outcome));
  } else {
    response = http::Response::text(fmt::format("Failed: {}\n", outcome.error().message));
    response.status = outcome.error().status;
  }
  response.add_header(ALLOW_ANY_ORIGIN);
  return response;
}

}  // namespace stowlet::server
