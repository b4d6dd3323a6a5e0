// Name resolution for the page fetch, bounded by the fetch's deadline. The system's resolver
// (getaddrinfo through Asio) cannot be cancelled, so a lookup runs on a thread of its own and
// the fetch waits for it only until the deadline; a lookup that hangs is left to finish on its
// own and its answer is dropped.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace stowlet::webpage {

inline constexpr std::string_view COULD_NOT_RESOLVE = "could not resolve host to a socket address";

using Endpoints = std::vector<boost::asio::ip::tcp::endpoint>;
// Looks a host name up, blocking; the addresses in the resolver's order, or a failure text.
using Lookup = std::function<std::expected<Endpoints, std::string>(const std::string& host, std::uint16_t port)>;

// The system resolver through boost::asio::ip::tcp::resolver. Every failure, and an answer
// without addresses, gives COULD_NOT_RESOLVE.
[[nodiscard]] std::expected<Endpoints, std::string> system_lookup(const std::string& host, std::uint16_t port);

// The addresses of `host`: an IP literal is its own address, anything else goes through
// `lookup`. Fails with FETCH_TIMEOUT (fetch_limits.hpp) when the deadline comes first, else
// with the lookup's text.
[[nodiscard]] std::expected<Endpoints, std::string> resolve_host(const std::string& host, std::uint16_t port,
                                                                 std::chrono::steady_clock::time_point deadline,
                                                                 const Lookup& lookup = system_lookup);

}  // namespace stowlet::webpage
