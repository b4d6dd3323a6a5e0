// The feed store's one object: the Atom document bound to the path of its file. Read it,
// change it in memory (add_link, trim) and save it; the file is the only lasting state.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include <boost/url/url_view.hpp>

#include "feed/atom_document.hpp"
#include "webpage/web_page.hpp"

namespace stowlet::feed {

class FeedError {
 public:
  enum class Kind { Io, Atom };
  static FeedError io(std::error_code error) { return FeedError(Kind::Io, error.message()); }
  static FeedError atom(std::string message) { return FeedError(Kind::Atom, std::move(message)); }

  [[nodiscard]] Kind kind() const { return kind_; }
  // "I/O error: {error}" or "feed error: {error}".
  [[nodiscard]] std::string text() const {
    return (kind_ == Kind::Io ? "I/O error: " : "feed error: ") + message_;
  }

 private:
  FeedError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;
using Clock = std::function<Instant()>;
// The system clock in UTC at full precision.
[[nodiscard]] Instant system_now();

inline constexpr std::size_t MIN_ENTRIES = 50;
inline constexpr std::chrono::seconds TRIM_AGE{2592000};  // 30 days

// "tag:{authority},2024:" followed by 16 random characters of the token alphabet.
[[nodiscard]] std::string new_tag_uri();

// Where a save writes the document before renaming it over `path`: the path with the extension
// of its last component replaced by "tmp" (links.xml -> links.tmp, links -> links.tmp). A path
// already ending in ".tmp" gets ".tmp" added to its whole name (links.tmp -> links.tmp.tmp),
// so the feed file itself is never written in place.
[[nodiscard]] std::filesystem::path temporary_path(const std::filesystem::path& path);

struct Feed {
  std::filesystem::path path;
  atom::Document document;

  // The initial document ("stowlet", a new tag URI, now, the home page author); no I/O.
  [[nodiscard]] static Feed create(std::filesystem::path path, const Clock& clock = system_now);
  // Opens and parses the file: Io when it cannot be opened, Atom for every reader error.
  [[nodiscard]] static std::expected<Feed, FeedError> read(const std::filesystem::path& path);

  // Appends an entry for the link unless an entry already links to its text form; returns
  // true (and changes nothing) for such a duplicate.
  bool add_link(boost::urls::url_view url, webpage::WebPage page, const Clock& clock = system_now);
  // Drops entries older than TRIM_AGE, oldest first, while more than MIN_ENTRIES remain.
  void trim(const Clock& clock = system_now);
  // Writes a temporary file beside the feed, syncs it and renames it over the feed file.
  [[nodiscard]] std::expected<void, FeedError> save() const;
};

}  // namespace stowlet::feed
