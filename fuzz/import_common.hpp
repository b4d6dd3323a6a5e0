// What every import reader promises of any input, checked by the import fuzz targets: each
// entry has an http or https address and valid, bounded texts and tags; each problem a place
// within the file (a line for text formats, a record for JSON) and a reason.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "archive/import_formats.hpp"
#include "base/utf8.hpp"

namespace stowlet::fuzz {

[[noreturn]] inline void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s\n%.*s\n", what, static_cast<int>(std::min<std::size_t>(detail.size(), 400)), detail.data());
  std::abort();
}

inline void check_text(std::string_view text, std::string_view input) {
  if (!base::is_valid_utf8(text)) fail("a text is not valid UTF-8", input);
  if (text.size() > archive::MAX_TEXT_SIZE) fail("a text is longer than MAX_TEXT_SIZE", input);
}

// `most_places`: the largest place a problem may name.
inline void check_read(archive::Format format, std::string_view input, std::size_t most_places) {
  const archive::ReadOptions options{base::DateTime{std::chrono::sys_seconds(std::chrono::seconds(1735689600)), 0, 0}};
  const auto result = archive::read_all(format, input, options);
  for (const auto& imported : result.entries) {
    const auto& entry = imported.entry;
    if (!entry.url.starts_with("http://") && !entry.url.starts_with("https://")) fail("an address is not http", input);
    if (entry.url.size() > archive::MAX_ADDRESS_SIZE) fail("an address is too long", input);
    check_text(entry.title, input);
    check_text(entry.description, input);
    check_text(entry.author, input);
    if (entry.tags.size() > archive::MAX_TAGS) fail("too many tags", input);
    for (const auto& tag : entry.tags) {
      if (tag.empty() || tag.size() > archive::MAX_TAG_SIZE || !base::is_valid_utf8(tag)) fail("a bad tag", input);
    }
    if (base::compare_instants(entry.added, options.now) > 0) fail("a date after the import", input);
    if (imported.undated && entry.added != options.now) fail("an undated entry not at the import time", input);
  }
  for (const auto& problem : result.problems) {
    if (problem.why.empty()) fail("a problem without a reason", input);
    if (problem.place > most_places) fail("a problem past the end of the file", input);
  }
}

// Physical lines as the readers count them: LF, CR LF and a lone CR each end one.
inline std::size_t physical_lines(std::string_view input) {
  std::size_t lines = 1;
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '\n' || (input[i] == '\r' && (i + 1 >= input.size() || input[i + 1] != '\n'))) ++lines;
  }
  return lines;
}

}  // namespace stowlet::fuzz
