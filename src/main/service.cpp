#include <fmt/format.h>

#include "main/commands.hpp"

namespace stowlet::app {

int run_service(const std::string& feed_path) {
  (void)feed_path;
  fmt::print(stderr, "stowlet: serving is not built yet; only --help, --version and gen-token work\n");
  return 1;
}

}  // namespace stowlet::app
