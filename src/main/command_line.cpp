#include "main/internal/command_line.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/constants.hpp"
#include "main/internal/config.hpp"

namespace stowlet::main {
namespace {

bool contains(std::span<const std::string> args, std::string_view flag) {
  return std::find(args.begin(), args.end(), flag) != args.end();
}

}  // namespace

std::string help_text() {
  return fmt::format(
      "{name} version {version}\n"
      "\n"
      "{name} collects links to read or watch later in an RSS feed.\n"
      "\n"
      "USAGE:\n"
      "    {name} [OPTIONS] FEED_PATH\n"
      "\n"
      "OPTIONS:\n"
      "    -h, --help\n"
      "            Prints this help information\n"
      "\n"
      "    -V, --version\n"
      "            Prints version information\n"
      "\n"
      "ENVIRONMENT:\n"
      "\n"
      "    Required:\n"
      "\n"
      "        STOWLET_PRIVATE_TOKEN\n"
      "            Used to authenticate requests to add a new link.\n"
      "\n"
      "        STOWLET_FEED_TOKEN\n"
      "            Used in the path to the generated feed.\n"
      "\n"
      "    Optional:\n"
      "\n"
      "        STOWLET_ADDRESS\n"
      "            The address to serve on, default `{address}`.\n"
      "\n"
      "        STOWLET_PORT\n"
      "            The port to serve on, default `{port}`.\n"
      "\n"
      "        STOWLET_CONTENT\n"
      "            What entries hold besides the summary, `none` or `readable`\n"
      "            (a readable copy of the page), default `none`.\n"
      "\n"
      "        STOWLET_LOG\n"
      "            Controls the log level and filtering.\n"
      "\n"
      "AUTHOR\n"
      "    {author}\n"
      "\n"
      "SEE ALSO\n"
      "    {source}  Source code and issue tracker.\n",
      fmt::arg("name", base::NAME), fmt::arg("version", base::VERSION), fmt::arg("address", DEFAULT_ADDRESS),
      fmt::arg("port", DEFAULT_PORT), fmt::arg("author", base::AUTHOR_LINE), fmt::arg("source", base::SOURCE_LOCATION));
}

Command parse_args(std::span<const std::string> args, std::FILE* out, std::FILE* err) {
  if (contains(args, "-V") || contains(args, "--version")) {
    fmt::print(out, "{} version {}\n", base::NAME, base::VERSION);
    std::fflush(out);
    return Exit{0};
  }
  if (contains(args, "-h") || contains(args, "--help")) {
    fmt::print(out, "{}", help_text());
    std::fflush(out);
    return Exit{0};
  }
  if (args.empty()) {
    fmt::print(err, "Usage: {} path/to/feed.xml\n", base::NAME);
    std::fflush(err);
    return Exit{1};
  }
  if (args[0] == "gen-token") return GenToken{};
  if (args[0] == "fetch") {
    // --text right after the command asks for the readable text; the URL comes after it.
    const bool text = args.size() > 1 && args[1] == "--text";
    const std::size_t url = text ? 2 : 1;
    return Fetch{args.size() > url ? std::optional(args[url]) : std::nullopt,
                 text ? FetchOutput::Text : FetchOutput::Metadata};
  }
  return Serve{args[0]};
}

}  // namespace stowlet::main
