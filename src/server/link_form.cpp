/*
 * Holds the steps shared by the endpoints that take a link: a request goes in through
 * take_link_form, and the result goes out as plain text through link_answer. Failures of a feed
 * change pass through report_change_failure, which logs the detail and leaves the client a fixed
 * message.
 */
#include "server/internal/link_form.hpp"

#include <string>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/try.hpp"
#include "server/internal/form_intake.hpp"
#include "server/internal/log_target.hpp"
#include "server/internal/response_headers.hpp"
#include "server/internal/token_check.hpp"

namespace stowlet::server {
namespace {

constexpr RequestError UNREADABLE_FEED{"Unable to read feed file", 500};
constexpr RequestError UNSAVED_FEED{"Error saving feed file", 500};

}  // namespace

std::expected<LinkForm, RequestError> take_link_form(const http::Request& request, std::string_view private_token) {
  auto fields = STOWLET_TRY(read_form(request));
  // The token is checked before the URL is parsed, so a caller without it hears only about the
  // token.
  STOWLET_TRY(check_token(last_field(fields, "token"), private_token));
  auto url = STOWLET_TRY(parse_url_field(last_field(fields, "url")));
  return LinkForm{std::move(fields), std::move(url)};
}

http::Response link_answer(std::expected<std::string_view, RequestError> outcome, std::uint16_t success_status) {
  http::Response response;
  if (outcome) {
    response = http::Response::text(std::string(*outcome));
    response.status = success_status;
  } else {
    // A refusal carries its own status and success_status is ignored: "Invalid token" with 401
    // becomes "Failed: Invalid token" and a newline, sent as 401.
    response = http::Response::text(fmt::format("Failed: {}\n", outcome.error().message));
    response.status = outcome.error().status;
  }
  response.add_header(ALLOW_ANY_ORIGIN);
  return response;
}

RequestError report_change_failure(const feed::ChangeFailure& failure) {
  switch (failure.step) {
    case feed::ChangeFailure::Step::Read:
      STOWLET_ERROR(LOG_TARGET, "Unable to read feed file: {}", failure.error.text());
      return UNREADABLE_FEED;
    case feed::ChangeFailure::Step::Add:
      // The entry could not be made (only the random source for its id can fail); nothing
      // was saved, and the client hears what it would of a failed save.
      STOWLET_ERROR(LOG_TARGET, "Unable to add link: {}", failure.error.text());
      return UNSAVED_FEED;
    case feed::ChangeFailure::Step::Save:
      STOWLET_ERROR(LOG_TARGET, "Unable to save feed: {}", failure.error.text());
      return UNSAVED_FEED;
  }
  // Reached only if step holds a value outside the three named ones.
  return UNSAVED_FEED;
}

}  // namespace stowlet::server
