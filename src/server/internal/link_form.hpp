// What the two endpoints that change the feed, POST /add and POST /remove, share: the form's
// checks up to its url field, the shape of every answer (one line of plain text that pages of
// any origin may read), and what a change the store could not make logs and answers.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include <boost/url/url.hpp>

#include "base/form.hpp"
#include "feed/store.hpp"
#include "http/message.hpp"
#include "server/internal/request_error.hpp"

namespace stowlet::server {

// The form's fields and its url field, parsed, once the intake, the token and the URL passed.
struct LinkForm {
  std::vector<base::FormField> fields;
  boost::urls::url url;  // its scheme lower-cased: the text fetched, logged and stored
};

// The form intake, the token check and the url field, in that order; the first refusal.
[[nodiscard]] std::expected<LinkForm, RequestError> take_link_form(const http::Request& request,
                                                                   std::string_view private_token);

// `success_status` with the message, or the refusal's status with "Failed: {message}\n"; always
// text with "Access-Control-Allow-Origin: *".
[[nodiscard]] http::Response link_answer(std::expected<std::string_view, RequestError> outcome,
                                         std::uint16_t success_status);

// Logs why the store could not change the feed ("Unable to read feed file: {error}", "Unable to
// add link: {error}" or "Unable to save feed: {error}") and gives the refusal to answer with:
// "Unable to read feed file" or "Error saving feed file" (500).
[[nodiscard]] RequestError report_change_failure(const feed::ChangeFailure& failure);

}  // namespace stowlet::server
