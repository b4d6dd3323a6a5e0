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

// Why the component answers a request without its owner's handler: the owner words the answer
// (Hooks::unavailable), which should tell the client to try again later (RETRY_AFTER).
enum class Unavailable {
  BodyBudget,  // its body did not fit into the body budget in time; it was not read
  QueueFull,   // its work found MAX_WAITING_WORK others waiting for a worker
  Stopping,    // its work had not started when the component began to stop
};

}  // namespace stowlet::http
