#include <fmt/format.h>

#include "base/log.hpp"
#include "main/commands.hpp"

namespace stowlet::app {

int run_fetch(const std::optional<std::string>& url, std::FILE* out) {
  (void)out;
  if (!url) {
    STOWLET_ERROR(log::MAIN, "missing url");
    return 0;
  }
  // Fetching pages is not built yet.
  STOWLET_ERROR(log::MAIN, "fetching pages is not built yet");
  return 0;
}

}  // namespace stowlet::app
