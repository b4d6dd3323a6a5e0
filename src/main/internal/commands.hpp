// The runners main dispatches to. Each returns the process exit status.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "base/random.hpp"
#include "main/internal/command_line.hpp"
#include "main/internal/fetch_scheduler.hpp"

namespace stowlet::main {

inline constexpr std::size_t TOKEN_LENGTH = 32;

// random_id of length 32 from `source` (the system's random source unless a test gives one).
[[nodiscard]] std::expected<std::string, std::error_code> generate_token(
    const base::ByteSource& source = base::random_bytes);

// `gen-token`: the token and a line break on `out`, status 0. When the random source fails,
// no token at all: a message on `err`, status 1.
int run_gen_token(std::FILE* out = stdout, std::FILE* err = stderr,
                  const base::ByteSource& source = base::random_bytes);

// `fetch URL`: the title and description lines, or "unable to fetch page: {error}", on `out`;
// status 0 in every case. With FetchOutput::Text the two lines are followed by "text:" and
// the page's readable text on the lines after it, or by "text: None" when it has none.
int run_fetch(const std::optional<std::string>& url, FetchOutput output = FetchOutput::Metadata,
              std::FILE* out = stdout);

// `import`: the files into the archive (problems "FILE:N: why" on `err`), with --fetch the
// pages that wait (progress on `err`, with `fetch`, or the service's fetch when it is empty),
// then the summary line on `out`. 0 when every record was taken in or was there already; 1
// when a record was invalid or a file unreadable (the valid ones are still imported), the
// archive failed, or a stop request ended the fetches.
int run_import(const ImportCommand& command, std::FILE* out = stdout, std::FILE* err = stderr,
               const EntryFetcher& fetch = {});

// `export`: the archive in the format asked for on `out`; 0, or 1 after a line on `err` when
// the archive cannot be opened or read, or the output cannot be written.
int run_export(const ExportCommand& command, std::FILE* out = stdout, std::FILE* err = stderr);

// `stowlet FEED_PATH`: the service from start-up to shutdown; 0 after a clean stop, 1 after a
// start-up failure.
int run_service(const std::string& feed_path);

}  // namespace stowlet::main
