// The options the service passes to its HTTP server component: its limits and time-outs, whose
// production values are the component's named constants. Tests shorten the time-outs.
#pragma once

#include "http/options.hpp"

namespace stowlet::server {

using ServerOptions = http::Options;

}  // namespace stowlet::server
