// Socket addresses as the service shows them: IPv4 as a.b.c.d:port, IPv6 as the address in
// square brackets, then a colon and the port, with "%" and the numeric scope id after the
// address when the scope id is not zero (RFC 4007 section 11).
#pragma once

#include <string>

#include <boost/asio/ip/tcp.hpp>

namespace stowlet::server {

[[nodiscard]] std::string format_socket_address(const boost::asio::ip::tcp::endpoint& endpoint);

}  // namespace stowlet::server
