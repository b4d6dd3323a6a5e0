/*
 * Makes a Feed in memory, either new or from an existing file. A new one draws its id from the
 * random source and its date from the clock. An existing one is opened, read whole and then
 * parsed, and a failing step yields a FeedError instead of a partial Feed.
 */
#include "feed/feed.hpp"

#include "base/constants.hpp"
#include "base/try.hpp"
#include "feed/internal/atom_reader.hpp"
#include "feed/file_stream.hpp"

namespace stowlet::feed {

Instant system_now() {
  // The system clock's tick differs between standard libraries; the cast fixes it to Instant's
  // nanoseconds.
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

atom::Generator own_generator() {
  return atom::Generator{std::string(base::NAME), std::nullopt, std::string(base::VERSION)};
}

std::expected<std::string, std::error_code> new_tag_uri(const RandomSource& random) {
  constexpr std::size_t RANDOM_LENGTH = 16;
  const std::string characters = STOWLET_TRY(base::random_id(RANDOM_LENGTH, random));
  std::string uri;
  // Room for "tag:" (4), the authority, ",2024:" (6) and the random characters, which spares
  // reallocations.
  uri.reserve(4 + base::TAG_AUTHORITY.size() + 6 + RANDOM_LENGTH);
  uri += "tag:";
  uri += base::TAG_AUTHORITY;
  uri += ",2024:";
  uri += characters;
  return uri;
}

std::expected<Feed, FeedError> Feed::create(std::filesystem::path path, const TimeSource& clock,
                                            const RandomSource& random) {
  auto id = new_tag_uri(random);
  // new_tag_uri gives a bare error code, so the failed step is named here.
  if (!id) return std::unexpected(FeedError::io(FeedError::Operation::Random, id.error()));
  atom::Document document;
  document.title = atom::Text::plain(std::string(base::NAME));
  document.id = std::move(*id);
  document.updated = base::DateTime::from(clock());
  document.authors.push_back({std::string(base::NAME), std::nullopt, std::string(base::HOME_PAGE)});
  document.generator = own_generator();
  return Feed{std::move(path), std::move(document)};
}

std::expected<Feed, FeedError> Feed::read(const std::filesystem::path& path) {
  const base::UniqueFd fd = STOWLET_TRY(open_feed_file(path));
  std::string bytes;
  // The file can grow after open_feed_file checked its size, so read_rest applies MAX_FEED_SIZE
  // again.
  STOWLET_TRY(read_rest(fd.get(), bytes));
  return parse(path, bytes);
}

std::expected<Feed, FeedError> Feed::parse(std::filesystem::path path, std::string_view bytes) {
  auto document = atom::read_document(bytes);
  if (!document) return std::unexpected(FeedError::parse(std::move(document.error().message)));
  return Feed{std::move(path), std::move(*document)};
}

}  // namespace stowlet::feed
