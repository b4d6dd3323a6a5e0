// The fixed limits of one page fetch, and the text for running out of time, which every unit
// of the fetch that waits on the network gives.
#pragma once

#include <chrono>
#include <string_view>

namespace stowlet::webpage {

// For the whole fetch: name resolution, connecting, TLS, every request of the redirect chain
// and the body.
inline constexpr std::chrono::seconds FETCH_DEADLINE{15};
inline constexpr int MAX_REDIRECTS = 10;
// What fails, as Http before the final head has been read and as Io after, once the deadline
// is over.
inline constexpr std::string_view FETCH_TIMEOUT = "the timeout of the request was reached";

}  // namespace stowlet::webpage
