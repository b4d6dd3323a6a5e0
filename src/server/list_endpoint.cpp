/*
 * Answers a request for the newest feed entries as JSON. The form, token and limit are checked at
 * once and a refusal is returned directly; reading the feed is left to a Work object that the HTTP
 * component runs later. Both paths end in the shared JSON answers, so refusals and results have
 * the same headers.
 */
#include "server/internal/list_endpoint.hpp"

#include <expected>
#include <string>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "base/rfc3339.hpp"
#include "base/try.hpp"
#include "server/internal/form_intake.hpp"
#include "server/internal/json_answer.hpp"
#include "server/internal/log_target.hpp"
#include "server/internal/token_check.hpp"

namespace stowlet::server {
namespace {

constexpr RequestError INVALID_LIMIT{"Invalid limit", 400};
constexpr RequestError UNREADABLE_FEED{"Unable to read feed file", 500};

// One or more ASCII digits, not all zero; a number past what size_t holds saturates, since it
// means the whole feed either way.
std::expected<std::size_t, RequestError> parse_limit(const std::string* text) {
  // Without the field the default applies, whereas a field that is present but malformed or zero
  // is refused.
  if (text == nullptr) return DEFAULT_LIST_LIMIT;
  const auto limit = base::parse_count(*text);
  if (!limit || *limit == 0) return std::unexpected(INVALID_LIMIT);
  return *limit;
}

std::expected<std::size_t, RequestError> take_limit(const http::Request& request, std::string_view private_token) {
  const auto fields = STOWLET_TRY(read_form(request));
  // The token comes before the limit, so "Invalid limit" is only ever told to a caller who holds
  // the token.
  STOWLET_TRY(check_token(last_field(fields, "token"), private_token));
  return parse_limit(last_field(fields, "limit"));
}

http::Response list(std::size_t limit, feed::Store& store) {
  const auto listed = store.list(limit);
  if (!listed) {
    // The cause goes to the log alone; the client gets the fixed message.
    STOWLET_ERROR(LOG_TARGET, "Unable to read feed file: {}", listed.error().text());
    return json_refusal(UNREADABLE_FEED);
  }
  boost::json::array entries;
  entries.reserve(listed->size());
  for (const auto& entry : *listed) {
    boost::json::object item;
    item["title"] = entry.title;
    item["url"] = entry.url;
    item["updated"] = base::format_rfc3339(entry.updated);
    entries.push_back(std::move(item));
  }
  boost::json::object document;
  document["entries"] = std::move(entries);
  return json_answer(document, 200);
}

}  // namespace

http::Answer handle_list(const http::Request& request, std::string_view private_token, feed::Store& store) {
  const auto limit = take_limit(request, private_token);
  if (!limit) return json_refusal(limit.error());
  // The work may run after this function has returned, so it copies the limit and takes nothing
  // from the request. The store is held by reference and must outlive the work.
  return http::Work([limit = *limit, &store] { return list(limit, store); });
}

}  // namespace stowlet::server
