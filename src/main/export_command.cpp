// `stowlet export [--format html|json] ARCHIVE`: every entry of the archive, oldest first, on
// standard output.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "archive/archive.hpp"
#include "archive/export_formats.hpp"
#include "base/utf8.hpp"
#include "main/internal/commands.hpp"

namespace stowlet::main {
namespace {

// The export is written out in pieces of about this size.
constexpr std::size_t WRITE_CHUNK = 1 << 20;

bool write_all(std::FILE* out, std::string& text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  text.clear();
  return written;
}

}  // namespace

int run_export(const ExportCommand& command, std::FILE* out, std::FILE* err) {
  const std::string shown = base::lossy_utf8(command.archive);
  // Opening would create a missing archive: an export of nothing is a mistyped path.
  struct stat status {};
  if (::stat(command.archive.c_str(), &status) != 0) {
    fmt::print(err, "Unable to open archive at {}: {}\n", shown, std::strerror(errno));
    return 1;
  }
  auto opened = archive::Archive::open(command.archive);
  if (!opened) {
    fmt::print(err, "Unable to open archive at {}: {}\n", shown, opened.error().text());
    return 1;
  }
  const bool html = command.format == ExportFormat::Html;
  std::string text;
  if (html) archive::append_bookmarks_head(text);
  bool written = true;
  const auto done = (*opened)->for_each([&](const archive::Found& found) {
    if (html) {
      archive::append_bookmark(text, found.entry);
    } else {
      archive::append_json_line(text, found.entry);
    }
    if (text.size() >= WRITE_CHUNK) written = write_all(out, text);
    return written;
  });
  if (html && written && done) archive::append_bookmarks_tail(text);
  if (written) written = write_all(out, text);
  if (written) written = std::fflush(out) == 0;
  if (!done) {
    fmt::print(err, "Unable to read the archive: {}\n", done.error().text());
    return 1;
  }
  if (!written) {
    fmt::print(err, "Unable to write the export: {}\n", std::strerror(errno));
    return 1;
  }
  return 0;
}

}  // namespace stowlet::main
