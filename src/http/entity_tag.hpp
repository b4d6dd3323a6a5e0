// If-None-Match (RFC 9110 section 13.1.2): whether a request's entity tags match the current
// one of the representation it asks for.
#pragma once

#include <optional>
#include <string_view>

#include "http/message.hpp"

namespace stowlet::http {

// Nothing when the request has no If-None-Match field. Otherwise whether it matches `current`,
// an entity-tag as the ETag header carries it ("x" or W/"x"): "*" matches, and so does any
// listed entity-tag by the weak comparison (opaque tags equal, W/ ignored on either side). The
// lists of all If-None-Match fields count; an element that is not an entity-tag matches nothing.
[[nodiscard]] std::optional<bool> if_none_match(const Request& request, std::string_view current);

}  // namespace stowlet::http
