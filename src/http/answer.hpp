// What the owner makes of a complete request: a response at once, on the event loop, or work
// that makes the response on a request worker. Only work may wait: for the network, the disk or
// a lock.
#pragma once

#include <functional>
#include <variant>

#include "http/message.hpp"

namespace stowlet::http {

using Work = std::move_only_function<Response()>;
using Answer = std::variant<Response, Work>;

}  // namespace stowlet::http
