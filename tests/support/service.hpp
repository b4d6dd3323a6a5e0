// The stowlet service as the end-to-end tests run it: the test tokens, a port the system
// chooses, and no other STOWLET_ variable than those a test gives.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "support/process.hpp"

namespace stowlet::test {

// The service's environment: the test tokens, STOWLET_PORT 0, and `extra` over them.
[[nodiscard]] std::map<std::string, std::string> service_environment(
    const std::map<std::string, std::string>& extra = {});

// The port the service bound, from its "Feed available at" record; 0 when it is not there.
[[nodiscard]] std::uint16_t bound_port(const std::string& err);

// The service on `feed`, waited for (at most 10 s) until it says where it serves; port() is 0
// when it did not.
class Service {
 public:
  explicit Service(const std::string& feed, const std::map<std::string, std::string>& extra = {});
  [[nodiscard]] std::uint16_t port() const { return port_; }
  Child& child() { return child_; }

 private:
  Child child_;
  std::uint16_t port_ = 0;
};

}  // namespace stowlet::test
