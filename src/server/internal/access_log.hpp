// The access log: one Debug record per request the loop handles, written just before the
// response is sent, in the form
//   {remote} "{method} {target}" {status} "{user agent}"
// with the feed token in the target replaced by the placeholder STOWLET_FEED_TOKEN, and the
// share target ("/stow?...") without its query, which holds what was shared.
#pragma once

#include <cstdint>
#include <string_view>

#include "http/message.hpp"

namespace stowlet::server {

// The word shown wherever the feed token would appear: in the log and on the index page.
inline constexpr std::string_view FEED_TOKEN_PLACEHOLDER = "STOWLET_FEED_TOKEN";

// Writes the record for `request` answered with `status`; the remote is "-" when unknown and
// so is a missing User-Agent. Costs one level test, and builds no text, when Debug is off for
// the service's target. Nothing in the values is escaped.
void log_request(const http::Request& request, std::uint16_t status, std::string_view feed_token);

}  // namespace stowlet::server
