/*
 * Checks the text made for a TCP endpoint: address, colon, port, with IPv6 addresses in brackets
 * so that the port's colon stands apart from their own.
 */
#include "server/internal/socket_address.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

namespace stowlet::server {
namespace {

TEST(SocketAddress, ShowsIpv6InBracketsWithANumericScope) {
  using boost::asio::ip::make_address;
  using boost::asio::ip::tcp;
  EXPECT_EQ(format_socket_address(tcp::endpoint(make_address("127.0.0.1"), 8001)), "127.0.0.1:8001");
  EXPECT_EQ(format_socket_address(tcp::endpoint(make_address("::1"), 80)), "[::1]:80");
  auto link_local = make_address("fe80::1").to_v6();
  // Scope 3 appears as %3 inside the brackets, before the port.
  link_local.scope_id(3);
  EXPECT_EQ(format_socket_address(tcp::endpoint(link_local, 443)), "[fe80::1%3]:443");
  EXPECT_EQ(format_socket_address(tcp::endpoint(make_address("::ffff:10.0.0.1"), 9)), "[::ffff:10.0.0.1]:9");
}

}  // namespace
}  // namespace stowlet::server
