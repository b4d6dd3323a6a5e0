/*
 * Takes files or bytes into the archive. add_files first detects every file's format and gathers
 * possible content files, then reads the files of known format in order. Each record goes from
 * read_entries through finished() into dated_ or undated_, which flush() inserts when a batch is
 * full and at the end of each file. A bad record or file is counted, reported and passed over,
 * while a failure to insert or to make an id ends the call. Counts and content files add up over
 * the calls on one Import.
 */
#include "archive/import.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "article/article.hpp"
#include "base/constants.hpp"
#include "base/try.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"

namespace stowlet::archive {
namespace {

// The random part of a new entry's id, as the feed's ids have it.
constexpr std::size_t ID_RANDOM_LENGTH = 16;

// Whole GiB are shown without a decimal and others with one, so 1536 MiB gives "1.5 GiB". Smaller
// sizes are rounded up to MiB, so that a single byte shows as 1 MiB and not 0.
std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t GIB = std::uint64_t{1} << 30;
  constexpr std::uint64_t MIB = std::uint64_t{1} << 20;
  if (bytes >= GIB && bytes % GIB == 0) return fmt::format("{} GiB", bytes / GIB);
  if (bytes >= GIB) return fmt::format("{:.1f} GiB", static_cast<double>(bytes) / static_cast<double>(GIB));
  return fmt::format("{} MiB", (bytes + MIB - 1) / MIB);
}

// What detect_format needs of a file: more than any first record of the formats.
constexpr std::size_t DETECTION_BYTES = 4 * 1024 * 1024;

// The whole file, or its first `head` bytes when given, or why it cannot be read.
std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path, std::uint64_t limit,
                                                        std::optional<std::size_t> head = std::nullopt) {
  const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(std::strerror(errno));
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return std::unexpected(std::strerror(errno));
  // Tested apart from other irregular files so that the message is the system's own for a
  // directory.
  if (S_ISDIR(status.st_mode)) return std::unexpected(std::strerror(EISDIR));
  if (!S_ISREG(status.st_mode)) return std::unexpected("Not a regular file");
  const auto size = static_cast<std::uint64_t>(status.st_size);
  // The limit holds for the whole file even when only its head is wanted, so add_files refuses an
  // oversized file already while detecting formats.
  if (size > limit) {
    return std::unexpected(fmt::format("{}, larger than the import limit of {}", size_text(size), size_text(limit)));
  }
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(head ? std::min<std::uint64_t>(size, *head) : size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A read may give fewer bytes than asked for, so the loop goes on from `done` until the buffer
    // is full or the file ends.
    const ssize_t got = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(std::strerror(errno));
    if (got == 0) break;  // the file shrank meanwhile: what is there is read
    done += static_cast<std::size_t>(got);
  }
  // Without this cut, a file that shrank would end in the zero bytes resize() put there.
  bytes.resize(done);
  return bytes;
}

// A path's bytes need not be UTF-8, but the name goes into messages.
std::string shown_name(const std::filesystem::path& path) { return base::lossy_utf8(path.native()); }

}  // namespace

std::string summary_line(const ImportCounts& counts) {
  return fmt::format("Imported {}, already there {}, invalid {}, undated {}, fetched {}, failed to fetch {}",
                     counts.imported, counts.already_there, counts.invalid, counts.undated, counts.fetched,
                     counts.failed_to_fetch);
}

Import::Import(Archive& archive, ImportSettings settings) : archive_(archive), settings_(std::move(settings)) {}

// The problem is counted even when no report function is set. Place 3 gives "NAME:3: why"; place 0
// stands for the whole file and is left out.
void Import::report(std::string_view name, const Problem& problem) {
  ++counts_.invalid;
  if (!settings_.report) return;
  if (problem.place == 0) {
    settings_.report(fmt::format("{}: {}", name, problem.why));
  } else {
    settings_.report(fmt::format("{}:{}: {}", name, problem.place, problem.why));
  }
}

// Fails only when no random id can be made; an id the file gave is kept. Article HTML that is
// missing or cannot be cleaned does not stop the entry.
std::expected<Entry, ArchiveError> Import::finished(ImportedEntry imported) {
  Entry entry = std::move(imported.entry);
  if (entry.id.empty()) {
    auto random = base::random_id(ID_RANDOM_LENGTH, settings_.random);
    if (!random) return std::unexpected(ArchiveError{"Unable to make an id: " + random.error().message()});
    entry.id = fmt::format("tag:{},2024:{}", base::TAG_AUTHORITY, *random);
  }
  // HTML carried by the record itself goes before a content file, which is then not looked up.
  if (!imported.article_html && !imported.content_name.empty()) {
    if (const auto file = content_files_.find(imported.content_name); file != content_files_.end()) {
      // This mark keeps add_files from reporting the file as of unknown format at its end.
      content_used_[imported.content_name] = true;
      // At most MAX_PAGE_SIZE bytes are taken; the rest of a longer page is left out.
      if (auto bytes = read_file_bytes(file->second, MAX_IMPORT_FILE_SIZE, article::MAX_PAGE_SIZE))
        imported.article_html = std::move(*bytes);
    }
  }
  if (imported.article_html) {
    // When cleaning gives no article, the entry goes in with its copy as the reader left it.
    if (auto article = article::clean_article(*imported.article_html, entry.url)) {
      entry.copy = Copy{std::move(article->html), std::move(article->text)};
    }
  }
  return entry;
}

// Inserts what is waiting, dated entries before undated ones, so a batch does not keep the file's
// order between the two. Each list is cleared only after its insert succeeded.
std::expected<void, ArchiveError> Import::flush() {
  // Apart, so that the count of undated entries is of those inserted.
  if (!dated_.empty()) {
    const InsertCounts counts = STOWLET_TRY(archive_.insert(dated_, settings_.pending));
    counts_.imported += counts.inserted;
    counts_.already_there += counts.already_there;
    dated_.clear();
  }
  if (!undated_.empty()) {
    const InsertCounts counts = STOWLET_TRY(archive_.insert(undated_, settings_.pending));
    counts_.imported += counts.inserted;
    counts_.undated += counts.inserted;
    counts_.already_there += counts.already_there;
    undated_.clear();
  }
  return {};
}

std::expected<void, ArchiveError> Import::read_file(std::string_view name, Format format, std::string_view bytes) {
  // The sink's functions return nothing, so the first archive error is kept here. read_entries
  // still runs to its end: later entries are dropped, but problems are still reported.
  std::optional<ArchiveError> failed;
  const ImportSink sink{[&](ImportedEntry imported) {
                          if (failed) return;
                          // Read before `imported` is moved from in the next step.
                          const bool undated = imported.undated;
                          auto entry = finished(std::move(imported));
                          if (!entry) {
                            failed = std::move(entry.error());
                            return;
                          }
                          (undated ? undated_ : dated_).push_back(std::move(*entry));
                          // Both lists count together: 499 dated entries and one undated make a
                          // full batch of 500.
                          if (dated_.size() + undated_.size() >= INSERT_BATCH) {
                            if (auto done = flush(); !done) failed = std::move(done.error());
                          }
                        },
                        [&](Problem problem) { report(name, problem); }};
  read_entries(format, bytes, ReadOptions{settings_.now}, sink);
  if (failed) return std::unexpected(std::move(*failed));
  // Inserts the last, partly filled batch, so no entry waits from one file to the next.
  return flush();
}

std::expected<void, ArchiveError> Import::add_bytes(std::string_view name, std::string_view bytes) {
  const auto format = detect_format(bytes);
  if (!format) {
    report(name, {0, bytes.empty() ? "Empty file" : "Unknown format"});
    return {};
  }
  return read_file(name, *format, bytes);
}

std::expected<void, ArchiveError> Import::add_files(std::span<const std::filesystem::path> paths) {
  // First what each file is, so that Omnivore's content files are known before its metadata
  // is read, wherever they stand in the list.
  struct Known {
    // Points into the caller's span, which stays in place for the whole call.
    const std::filesystem::path* path;
    std::optional<Format> format;
    // Empty when the file could be read and has content; otherwise the reason to report.
    std::string unreadable;
  };
  std::vector<Known> files;
  bool omnivore = false;
  for (const auto& path : paths) {
    Known known{&path, std::nullopt, {}};
    if (auto bytes = read_file_bytes(path, MAX_IMPORT_FILE_SIZE, DETECTION_BYTES)) {
      known.format = detect_format(*bytes);
      if (bytes->empty()) known.unreadable = "Empty file";
    } else {
      known.unreadable = std::move(bytes.error());
    }
    omnivore = omnivore || known.format == Format::OmnivoreMetadata;
    files.push_back(std::move(known));
  }
  for (const auto& known : files) {
    // Only with Omnivore metadata somewhere in the list can HTML of no known format be an article.
    // content/my-post.html is then kept under the slug "my-post".
    if (omnivore && !known.format && known.unreadable.empty() && known.path->extension() == ".html") {
      content_files_.emplace(known.path->stem().native(), *known.path);
    }
  }
  for (const auto& known : files) {
    const std::string name = shown_name(*known.path);
    if (!known.unreadable.empty()) {
      report(name, {0, known.unreadable});
    } else if (!known.format) {
      // A possible content file is not judged yet, as metadata naming it may come later in the
      // list.
      if (!content_files_.contains(known.path->stem().native()) || known.path->extension() != ".html") {
        report(name, {0, "Unknown format"});
      }
    } else if (auto bytes = read_file_bytes(*known.path, MAX_IMPORT_FILE_SIZE)) {
      // The file was read again, now whole, since detection took only its head. An archive failure
      // here leaves the remaining files unread.
      STOWLET_TRY(read_file(name, *known.format, *bytes));
    } else {
      report(name, {0, bytes.error()});
    }
  }
  // A content file no item of the metadata named is of no known format.
  for (const auto& [slug, path] : content_files_) {
    // Known only now that all metadata is read, so these reports follow those of the other files,
    // in order of slug.
    if (!content_used_.contains(slug)) report(shown_name(path), {0, "Unknown format"});
  }
  return {};
}

}  // namespace stowlet::archive
