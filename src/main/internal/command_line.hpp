// Reading the command line: `stowlet [OPTIONS] FEED_PATH`, `stowlet gen-token`,
// `stowlet fetch [--text] URL`. parse_args writes the version, help and usage texts itself.
#pragma once

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <variant>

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
// The reader has written its output; main returns the status.
struct Exit {
  int status;
  friend bool operator==(const Exit&, const Exit&) = default;
};

using Command = std::variant<Serve, GenToken, Fetch, Exit>;

// The help text, with the default address and port of the configuration inserted.
[[nodiscard]] std::string help_text();

// `args` excludes the program name. Cannot fail: a missing FEED_PATH writes the usage line to
// `err` and yields Exit{1}; -V/--version (tested first) and -h/--help write to `out`.
[[nodiscard]] Command parse_args(std::span<const std::string> args, std::FILE* out = stdout, std::FILE* err = stderr);

}  // namespace stowlet::main
