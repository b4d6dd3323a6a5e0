// One connection of the page fetch, over TCP or TLS, on Boost.Asio: made to the first address
// of the host that accepts it, used for one request and closed when the object goes. Every
// operation ends by the fetch's deadline at the latest, with FETCH_TIMEOUT (fetch_limits.hpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "webpage/internal/fetch_url.hpp"

namespace stowlet::webpage {

class FetchConnection {
 public:
  using Clock = std::chrono::steady_clock;

  // Resolves the host, tries each address in turn and, for https, completes the TLS handshake,
  // verifying the certificate against the system store or `ca_file`. Fails with the resolver's,
  // the system's or the TLS layer's text (the last address's failure when none connects).
  [[nodiscard]] static std::expected<std::unique_ptr<FetchConnection>, std::string> open(
      const RequestTarget& target, const std::optional<std::string>& ca_file, Clock::time_point deadline);

  ~FetchConnection();
  FetchConnection(const FetchConnection&) = delete;
  FetchConnection& operator=(const FetchConnection&) = delete;

  [[nodiscard]] std::expected<void, std::string> send_all(std::string_view bytes);
  // Bytes received, at least one; 0 once the server has closed the connection.
  [[nodiscard]] std::expected<std::size_t, std::string> receive(std::span<char> buffer);

 private:
  struct State;
  explicit FetchConnection(Clock::time_point deadline);

  std::unique_ptr<State> state_;
};

}  // namespace stowlet::webpage
