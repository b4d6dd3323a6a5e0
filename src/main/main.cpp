// Process entry: logging first, then the command line, then exactly one runner.
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "base/log.hpp"
#include "main/internal/command_line.hpp"
#include "main/internal/commands.hpp"

int main(int argc, char** argv) {
  using namespace stowlet::main;
  // An absent filter means "info"; a present one, even empty, is used as it is.
  ::setenv("STOWLET_LOG", "info", /*overwrite=*/0);
  stowlet::base::log::init_logger();

  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const Command command = parse_args(args);
  if (const auto* exit = std::get_if<Exit>(&command)) return exit->status;
  if (std::holds_alternative<GenToken>(command)) return run_gen_token();
  if (const auto* fetch = std::get_if<Fetch>(&command)) return run_fetch(fetch->url, fetch->output);
  if (const auto* import = std::get_if<ImportCommand>(&command)) return run_import(*import);
  if (const auto* exported = std::get_if<ExportCommand>(&command)) return run_export(*exported);
  return run_service(std::get<Serve>(command).feed_path);
}
