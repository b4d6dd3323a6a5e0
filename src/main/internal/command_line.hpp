// Reading the command line: `stowlet [OPTIONS] FEED_PATH`, `stowlet gen-token`,
// `stowlet fetch [--text] URL`, `stowlet import [--fetch] [--jobs N] ARCHIVE FILE...` and
// `stowlet export [--format html|json] ARCHIVE`. parse_args writes the version, help and usage
// texts itself.
#pragma once

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace stowlet::main {

struct Serve {
  std::string feed_path;  // bytes as given; not necessarily UTF-8
  friend bool operator==(const Serve&, const Serve&) = default;
};
struct GenToken {
  friend bool operator==(const GenToken&, const GenToken&) = default;
};
// What `fetch` prints: the title and description, or those and then the readable text.
enum class FetchOutput { Metadata, Text };
struct Fetch {
  std::optional<std::string> url;
  FetchOutput output = FetchOutput::Metadata;
  friend bool operator==(const Fetch&, const Fetch&) = default;
};
// `import`: the files' links into the archive, their pages fetched with --fetch, at most
// `jobs` at once.
inline constexpr std::size_t DEFAULT_FETCH_JOBS = 4;
inline constexpr std::size_t MAX_FETCH_JOBS = 64;
struct ImportCommand {
  std::string archive;
  std::vector<std::string> files;
  bool fetch = false;
  std::size_t jobs = DEFAULT_FETCH_JOBS;
  friend bool operator==(const ImportCommand&, const ImportCommand&) = default;
};
// `export`: the whole archive on standard output.
enum class ExportFormat { Html, Json };
struct ExportCommand {
  std::string archive;
  ExportFormat format = ExportFormat::Html;
  friend bool operator==(const ExportCommand&, const ExportCommand&) = default;
};
// The reader has written its output; main returns the status.
struct Exit {
  int status;
  friend bool operator==(const Exit&, const Exit&) = default;
};

using Command = std::variant<Serve, GenToken, Fetch, ImportCommand, ExportCommand, Exit>;

// The help text, with the default address and port of the configuration inserted.
[[nodiscard]] std::string help_text();

// `args` excludes the program name. Cannot fail: a missing FEED_PATH writes the usage line to
// `err` and yields Exit{1}, and so do import and export without their operands or with an
// option they do not know (a line saying what is wrong, then the command's usage line);
// -V/--version (tested first) and -h/--help write to `out`.
[[nodiscard]] Command parse_args(std::span<const std::string> args, std::FILE* out = stdout, std::FILE* err = stderr);

}  // namespace stowlet::main
