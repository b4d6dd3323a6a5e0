/*
 * Starts the service with the test settings and learns its port from what it writes to standard
 * error. Port 0 lets the system choose, so the number is known only from the "Feed available at"
 * record.
 */
#include "support/service.hpp"

#include <chrono>
#include <regex>

#include "support/tokens.hpp"

namespace stowlet::test {

std::map<std::string, std::string> service_environment(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> set = {{"STOWLET_PRIVATE_TOKEN", std::string(PRIVATE_TOKEN)},
                                            {"STOWLET_FEED_TOKEN", std::string(FEED_TOKEN)},
                                            {"STOWLET_PORT", "0"}};
  for (const auto& [name, value] : extra) set[name] = value;
  return clean_environment(set);
}

std::uint16_t bound_port(const std::string& err) {
  std::smatch match;
  // The slash after the digits must match too, so a number cut off midway gives 0 and not a wrong
  // port.
  static const std::regex pattern(R"(Feed available at: http://127\.0\.0\.1:(\d+)/)");
  return std::regex_search(err, match, pattern) ? static_cast<std::uint16_t>(std::stoi(match[1])) : 0;
}

Service::Service(const std::string& feed, const std::map<std::string, std::string>& extra)
    : child_(stowlet_binary(), {feed}, service_environment(extra)) {
  if (child_.wait_for_stderr("Feed available at", std::chrono::seconds(10))) port_ = bound_port(child_.err_so_far());
}

}  // namespace stowlet::test
