#include "server/add_endpoint.hpp"

#include <expected>
#include <optional>
#include <string>
#include <utility>

#include <boost/url/url.hpp>

#include "base/log.hpp"
#include "server/log_target.hpp"
#include "base/try.hpp"
#include "base/text.hpp"
#include "server/form_intake.hpp"
#include "server/token_check.hpp"
#include "server/response_headers.hpp"
#include "webpage/web_page.hpp"

namespace stowlet::server {
namespace {

constexpr RequestError UNREADABLE_FEED{"Unable to read feed file", 500};
constexpr RequestError UNSAVED_FEED{"Error saving feed file", 500};

// A link that passed the intake, with the title its client offered.
struct Link {
  boost::urls::url url;
  std::optional<std::string> offered_title;
};

http::Response answer(std::expected<std::string_view, RequestError> outcome) {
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

std::expected<Link, RequestError> take_link(const http::Request& request, std::string_view private_token) {
  const auto fields = STOWLET_TRY(read_form(request));
  STOWLET_TRY(check_token(last_field(fields, "token"), private_token));
  // The parsed text, its scheme lower-cased, is the one fetched, logged and stored.
  Link link{STOWLET_TRY(parse_url_field(last_field(fields, "url"))), std::nullopt};
  if (const std::string* title = last_field(fields, "title")) link.offered_title = *title;
  return link;
}

std::expected<std::string_view, RequestError> add(const Link& link, const PageFetcher& fetch, feed::Store& store) {
  const std::string url_text(link.url.buffer());
  webpage::WebPage page;
  if (auto fetched = fetch(url_text)) {
    page = std::move(*fetched);
  } else {
    STOWLET_WARN(LOG_TARGET, "Failed to fetch {}: {}", url_text, fetched.error().text());
  }
  if (link.offered_title) webpage::replace_if_longer(page.title, base::normalize_newlines(*link.offered_title));

  // The store takes the feed's write lock only now: a slow page never keeps the feed locked.
  const auto added =
      store.add(link.url, feed::PageInfo{std::move(page.title), std::move(page.description), std::move(page.author)});
  if (added) return *added == feed::AddOutcome::Added ? "Added\n" : "Duplicate\n";
  switch (added.error().step) {
    case feed::ChangeFailure::Step::Read:
      STOWLET_ERROR(LOG_TARGET, "Unable to read feed file: {}", added.error().error.text());
      return std::unexpected(UNREADABLE_FEED);
    case feed::ChangeFailure::Step::Add:
      // The entry could not be made (only the random source for its id can fail); nothing
      // was saved, and the client hears what it would of a failed save.
      STOWLET_ERROR(LOG_TARGET, "Unable to add link: {}", added.error().error.text());
      return std::unexpected(UNSAVED_FEED);
    case feed::ChangeFailure::Step::Save:
      STOWLET_ERROR(LOG_TARGET, "Unable to save feed: {}", added.error().error.text());
      return std::unexpected(UNSAVED_FEED);
  }
  return std::unexpected(UNSAVED_FEED);
}

}  // namespace

http::Answer handle_add(const http::Request& request, std::string_view private_token, const PageFetcher& fetch,
                        feed::Store& store) {
  auto link = take_link(request, private_token);
  if (!link) return answer(std::unexpected(link.error()));
  return http::Work([link = std::move(*link), &fetch, &store] { return answer(add(link, fetch, store)); });
}

}  // namespace stowlet::server
