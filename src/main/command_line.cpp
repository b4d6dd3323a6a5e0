/*
 * Turns the program's arguments into one Command value for the caller to act on. Version and help
 * requests and usage errors are printed here at once and come back as an Exit with its code; the
 * other commands are only described, not run. parse_args picks the command from the first argument
 * and passes import and export on to parse_archive_command, which reads their options through
 * option_value. That helper moves the shared index only when it recognises its option, which lets
 * several options be tried in turn on one argument.
 */
#include "main/internal/command_line.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <optional>

#include <fmt/format.h>

#include "base/constants.hpp"
#include "base/utf8.hpp"
#include "main/internal/config.hpp"

namespace stowlet::main {
namespace {

bool contains(std::span<const std::string> args, std::string_view flag) {
  return std::find(args.begin(), args.end(), flag) != args.end();
}

constexpr std::string_view IMPORT_USAGE = "Usage: stowlet import [--fetch] [--jobs N] ARCHIVE FILE...";
constexpr std::string_view EXPORT_USAGE = "Usage: stowlet export [--format html|json] ARCHIVE";

// Returns the Exit, so that a caller can report and leave in one statement. With an empty problem
// only the usage line is printed, as for a wrong number of operands.
Exit usage_failure(std::FILE* err, std::string_view problem, std::string_view usage) {
  if (!problem.empty()) fmt::print(err, "{}\n", problem);
  fmt::print(err, "{}\n", usage);
  std::fflush(err);
  return Exit{1};
}

// The value of an option given as "--name VALUE" or "--name=VALUE" at args[at]; moves `at`
// past what it took. Empty when args[at] is not that option.
std::optional<std::optional<std::string>> option_value(std::span<const std::string> args, std::size_t& at,
                                                       std::string_view name) {
  // The two optionals tell apart "not this option" (outer empty) and "option without a value"
  // (inner empty). For "--jobs", a final "--jobs" gives an empty inner value, "--jobs=4" gives "4"
  // and "--jobs=" an empty string.
  const std::string& arg = args[at];
  if (arg == name) {
    at += 1;
    if (at >= args.size()) return std::optional<std::string>();
    // The next argument is the value whatever it looks like, even if it starts with a dash.
    return args[at++];
  }
  // The size test comes first so that arg[name.size()] exists. The '=' test keeps a longer name,
  // such as "--jobsx", from matching.
  if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') {
    at += 1;
    return arg.substr(name.size() + 1);
  }
  return std::nullopt;
}

// What follows "import" or "export": options first or among the operands, "--" ending them.
Command parse_archive_command(std::span<const std::string> args, std::FILE* err) {
  // The caller must have checked that args[0] is "import" or "export"; anything but "import" is
  // treated as export.
  const bool import = args[0] == "import";
  const std::string_view usage = import ? IMPORT_USAGE : EXPORT_USAGE;
  ImportCommand import_command;
  ExportCommand export_command;
  std::vector<std::string> operands;
  bool options_end = false;
  // The loop has no step of its own: each branch that carries on must move at, itself or through
  // option_value, or the loop would not end.
  for (std::size_t at = 1; at < args.size();) {
    const std::string& arg = args[at];
    // A lone "-" is an operand, and after "--" so is everything else, which allows file names that
    // begin with a dash.
    if (options_end || !arg.starts_with("-") || arg == "-") {
      operands.push_back(arg);
      ++at;
    } else if (arg == "--") {
      options_end = true;
      ++at;
    } else if (import && arg == "--fetch") {
      import_command.fetch = true;
      ++at;
    } else if (const auto jobs = import ? option_value(args, at, "--jobs") : std::nullopt) {
      std::size_t value = 0;
      // A missing value becomes an empty text and gets the same message as a bad one.
      const std::string text = jobs->value_or("");
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
      // from_chars stops at the first character it cannot use, so "4x" parses as 4 but leaves end
      // short of the text's end and is refused. A minus sign or a number too large for size_t sets
      // error.
      if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 1 ||
          value > MAX_FETCH_JOBS) {
        return usage_failure(err, fmt::format("--jobs takes a number from 1 to {}", MAX_FETCH_JOBS), usage);
      }
      import_command.jobs = value;
    } else if (const auto format = import ? std::nullopt : option_value(args, at, "--format")) {
      // An empty optional equals no string, so "--format" without a value ends in the error
      // branch.
      if (*format == "html") {
        export_command.format = ExportFormat::Html;
      } else if (*format == "json") {
        export_command.format = ExportFormat::Json;
      } else {
        return usage_failure(err, "--format is html or json", usage);
      }
    } else {
      return usage_failure(err, fmt::format("Unknown option {}", base::lossy_utf8(arg)), usage);
    }
  }
  if (import) {
    // An import needs the archive and at least one file; an export takes exactly the archive.
    if (operands.size() < 2) return usage_failure(err, {}, usage);
    import_command.archive = std::move(operands[0]);
    import_command.files.assign(std::make_move_iterator(operands.begin() + 1), std::make_move_iterator(operands.end()));
    return import_command;
  }
  if (operands.size() != 1) return usage_failure(err, {}, usage);
  export_command.archive = std::move(operands[0]);
  return export_command;
}

}  // namespace

// Named arguments let {name} appear several times for one value. A literal brace added to this
// text must be doubled, or fmt takes it for a field.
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
  // These flags are looked for among all arguments before any command is, so "import -h" prints
  // the help, and so does an "-h" after "--". Version wins when both are given.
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
  // Must stay ahead of the tests below, which read args[0].
  if (args.empty()) {
    fmt::print(err, "Usage: {} path/to/feed.xml\n", base::NAME);
    std::fflush(err);
    return Exit{1};
  }
  if (args[0] == "gen-token") return GenToken{};
  if (args[0] == "fetch") {
    // --text right after the command asks for the readable text; the URL comes after it.
    const bool text = args.size() > 1 && args[1] == "--text";
    // "fetch --text" alone has size 2 and url 2, so the URL is empty. In "fetch URL --text" the
    // flag is not seen, and metadata is returned.
    const std::size_t url = text ? 2 : 1;
    return Fetch{args.size() > url ? std::optional(args[url]) : std::nullopt,
                 text ? FetchOutput::Text : FetchOutput::Metadata};
  }
  if (args[0] == "import" || args[0] == "export") return parse_archive_command(args, err);
  // Any other word is the feed path. A feed file named like a command needs a path such as
  // ./import.
  return Serve{args[0]};
}

}  // namespace stowlet::main
