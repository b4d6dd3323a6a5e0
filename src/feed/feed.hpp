// The feed store's one object: the Atom document bound to the path of its file. Read it,
// change it in memory (add_link, remove_link, trim) and save it; the file is the only lasting
// state.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <boost/url/url_view.hpp>

#include "base/random.hpp"
#include "feed/atom_document.hpp"
#include "feed/feed_error.hpp"
#include "feed/file_identity.hpp"
#include "feed/file_stream.hpp"

namespace stowlet::feed {

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;
// Where changes read the time: system_now in the service, a fixed instant in tests.
using TimeSource = std::function<Instant()>;
// The system clock in UTC at full precision.
[[nodiscard]] Instant system_now();

// Where tag ids get their random bytes: random_bytes in the service, fixed bytes in tests.
using RandomSource = stowlet::base::ByteSource;

inline constexpr std::size_t MIN_ENTRIES = 50;
inline constexpr std::chrono::seconds TRIM_AGE{2592000};  // 30 days

// "tag:{authority},2024:" followed by 16 random characters of the token alphabet; the random
// source's error when it fails.
[[nodiscard]] std::expected<std::string, std::error_code> new_tag_uri(const RandomSource& random = base::random_bytes);

// Where a save writes the document before renaming it over `path`: the path with the extension
// of its last component replaced by "tmp" (links.xml -> links.tmp, links -> links.tmp). A path
// already ending in ".tmp" gets ".tmp" added to its whole name (links.tmp -> links.tmp.tmp),
// so the feed file itself is never written in place.
[[nodiscard]] std::filesystem::path temporary_path(const std::filesystem::path& path);

// The generator of a document this program wrote or changed: its name and version, no URI.
[[nodiscard]] atom::Generator own_generator();

enum class AddOutcome { Added, Duplicate };

// The link an entry stands for (RFC 4287 section 4.2.7.2: a link without rel is an alternate
// one): its first alternate link, else its first link; null without links.
[[nodiscard]] const atom::Link* shown_link(const atom::Entry& entry);

// An entry as a listing shows it: its title text, the address it links to and when it was
// last updated.
struct ListedEntry {
  std::string title;
  std::string url;  // the first alternate link's href (else the first link's); empty without links
  base::DateTime updated;
  friend bool operator==(const ListedEntry&, const ListedEntry&) = default;
};

// What is known of a linked page when its entry is made: three optional UTF-8 texts. A present
// text may be empty; all three absent means nothing is known of the page. `content`, when
// present, is a readable copy of the page as HTML, already bounded and cleaned by whoever made
// it; the entry carries it as its content of type html.
struct PageInfo {
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> author;
  std::optional<std::string> content;
  friend bool operator==(const PageInfo&, const PageInfo&) = default;
};

struct Feed {
  std::filesystem::path path;
  atom::Document document;

  // The initial document ("stowlet", a new tag URI, now, the home page author); no file I/O.
  // Fails (Random) only when the random source does.
  [[nodiscard]] static std::expected<Feed, FeedError> create(std::filesystem::path path,
                                                             const TimeSource& clock = system_now,
                                                             const RandomSource& random = base::random_bytes);
  // Opens, reads and parses the file, with the errors of open_feed_file and read_rest
  // (file_stream.hpp) and Parse for every reader error.
  [[nodiscard]] static std::expected<Feed, FeedError> read(const std::filesystem::path& path);
  // Parses `bytes` as the content of the file at `path`: Parse for every reader error.
  [[nodiscard]] static std::expected<Feed, FeedError> parse(std::filesystem::path path, std::string_view bytes);

  // Appends an entry for the link unless an entry already links to its text form; a Duplicate
  // changes nothing. The page's content goes into the entry unless the link is a video link,
  // whose summary is the player. Fails (Random, nothing changed) only when the random source does.
  [[nodiscard]] std::expected<AddOutcome, FeedError> add_link(boost::urls::url_view url, PageInfo page,
                                                              const TimeSource& clock = system_now,
                                                              const RandomSource& random = base::random_bytes);
  // Takes out every entry that has a link (of any relation) whose href is exactly `url`, byte
  // for byte, and dates the document `clock()`; returns whether there was one. Without one the
  // document is not changed.
  [[nodiscard]] bool remove_link(std::string_view url, const TimeSource& clock = system_now);
  // Up to `limit` entries, newest first by their updated instant; entries of the same instant
  // in reverse document order, so that of links added within one instant the later comes first.
  [[nodiscard]] std::vector<ListedEntry> newest(std::size_t limit) const;
  // Drops entries older than TRIM_AGE, oldest first, while more than MIN_ENTRIES remain.
  void trim(const TimeSource& clock = system_now);
  // Writes a temporary file beside the feed, syncs it and renames it over the feed file. The new
  // file's modification time is at least one second past the second of the file it replaces,
  // so every save shows as a later Last-Modified. A failed save leaves the feed file as it was
  // and removes the temporary file it made; its error names the operation (Open, Write, Date,
  // Sync, Rename) and the system's error. A document of more than `size_limit` bytes, which
  // could not be read back, is not written: Size with "File too large". When `written` is given
  // it receives the bytes of the new file (after a failure its content is unspecified); the
  // identity returned is that file's, as it stands at the path after the rename.
  [[nodiscard]] std::expected<FileIdentity, FeedError> save(std::string* written = nullptr,
                                                            std::size_t size_limit = MAX_FEED_SIZE) const;
};

}  // namespace stowlet::feed
