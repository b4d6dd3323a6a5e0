#include "server/internal/socket_address.hpp"

#include <fmt/format.h>

namespace stowlet::server {

std::string format_socket_address(const boost::asio::ip::tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  if (address.is_v4()) return fmt::format("{}:{}", address.to_v4().to_string(), endpoint.port());
  auto v6 = address.to_v6();
  const auto scope = v6.scope_id();
  // Asio would write the interface name for a link-local scope; the number is shown instead.
  v6.scope_id(0);
  if (scope == 0) return fmt::format("[{}]:{}", v6.to_string(), endpoint.port());
  return fmt::format("[{}%{}]:{}", v6.to_string(), scope, endpoint.port());
}

}  // namespace stowlet::server
