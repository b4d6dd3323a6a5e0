#include "server/remove_endpoint.hpp"

#include <expected>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "server/log_target.hpp"
#include "base/try.hpp"
#include "server/form_intake.hpp"
#include "server/token_check.hpp"
#include "server/response_headers.hpp"

namespace stowlet::server {
namespace {

constexpr RequestError NO_SUCH_ENTRY{"No entry with this URL", 404};
constexpr RequestError UNREADABLE_FEED{"Unable to read feed file", 500};
constexpr RequestError UNSAVED_FEED{"Error saving feed file", 500};

http::Response answer(std::expected<std::string_view, RequestError> outcome) {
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

std::expected<std::string, RequestError> take_url(const http::Request& request, std::string_view private_token) {
  const auto fields = STOWLET_TRY(read_form(request));
  STOWLET_TRY(check_token(last_field(fields, "token"), private_token));
  return std::string(STOWLET_TRY(parse_url_field(last_field(fields, "url"))).buffer());
}

std::expected<std::string_view, RequestError> remove(const std::string& url, feed::Store& store) {
  const auto removed = store.remove(url);
  if (removed) {
    if (*removed == feed::RemoveOutcome::NotFound) return std::unexpected(NO_SUCH_ENTRY);
    return "Removed\n";
  }
  switch (removed.error().step) {
    case feed::ChangeFailure::Step::Read:
      STOWLET_ERROR(LOG_TARGET, "Unable to read feed file: {}", removed.error().error.text());
      return std::unexpected(UNREADABLE_FEED);
    case feed::ChangeFailure::Step::Add:
    case feed::ChangeFailure::Step::Save:
      STOWLET_ERROR(LOG_TARGET, "Unable to save feed: {}", removed.error().error.text());
      return std::unexpected(UNSAVED_FEED);
  }
  return std::unexpected(UNSAVED_FEED);
}

}  // namespace

http::Answer handle_remove(const http::Request& request, std::string_view private_token, feed::Store& store) {
  auto url = take_url(request, private_token);
  if (!url) return answer(std::unexpected(url.error()));
  return http::Work([url = std::move(*url), &store] { return answer(remove(url, store)); });
}

}  // namespace stowlet::server
