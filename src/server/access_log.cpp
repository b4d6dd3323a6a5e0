#include "server/internal/access_log.hpp"

#include <string>

#include "base/log.hpp"
#include "server/internal/log_target.hpp"
#include "base/text.hpp"
#include "server/internal/socket_address.hpp"
#include "server/internal/stow_page.hpp"

namespace stowlet::server {
namespace {

// A share's query holds what was shared (a title, a link, a text), which is the owner's
// business alone: the share target is logged without it.
std::string_view logged_target(std::string_view target) {
  if (target.starts_with(STOW_TARGET) && target.size() > STOW_TARGET.size() && target[STOW_TARGET.size()] == '?') {
    return STOW_TARGET;
  }
  return target;
}

}  // namespace

void log_request(const http::Request& request, std::uint16_t status, std::string_view feed_token) {
  if (!base::log::enabled(base::log::Level::Debug, LOG_TARGET)) return;
  const std::string remote = request.remote ? format_socket_address(*request.remote) : "-";
  const std::string target = base::replace_all(logged_target(request.target), feed_token, FEED_TOKEN_PLACEHOLDER);
  const std::string* user_agent = request.header("User-Agent");
  base::log::write(base::log::Level::Debug, LOG_TARGET,
                   fmt::format("{} \"{} {}\" {} \"{}\"", remote, request.method, target, status,
                               user_agent ? std::string_view(*user_agent) : std::string_view("-")));
}

}  // namespace stowlet::server
