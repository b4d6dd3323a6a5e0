#include "feed/feed.hpp"

#include <fcntl.h>

#include <cstdlib>

#include "base/constants.hpp"
#include "base/log.hpp"
#include "base/random.hpp"
#include "base/unique_fd.hpp"
#include "feed/atom_reader.hpp"
#include "feed/file_stream.hpp"

namespace stowlet::feed {

Instant system_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

std::string new_tag_uri() {
  constexpr std::size_t RANDOM_LENGTH = 16;
  // getrandom(2) on Linux fails only without a kernel random source; nothing sensible can be
  // made then, and a predictable id would be worse than stopping.
  auto random = random_id(RANDOM_LENGTH);
  if (!random) {
    STOWLET_ERROR(log::FEED, "Unable to draw random bytes: {}", random.error().message());
    std::abort();
  }
  std::string uri;
  uri.reserve(4 + TAG_AUTHORITY.size() + 6 + RANDOM_LENGTH);
  uri += "tag:";
  uri += TAG_AUTHORITY;
  uri += ",2024:";
  uri += *random;
  return uri;
}

Feed Feed::create(std::filesystem::path path, const Clock& clock) {
  atom::Document document;
  document.title = atom::Text::plain(std::string(NAME));
  document.id = new_tag_uri();
  document.updated = DateTime::from(clock());
  document.authors.push_back({std::string(NAME), std::nullopt, std::string(HOME_PAGE)});
  document.generator = atom::Generator{std::string(NAME), std::nullopt, std::string(VERSION)};
  return Feed{std::move(path), std::move(document)};
}

std::expected<Feed, FeedError> Feed::read(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(FeedError::io(std::error_code(errno, std::system_category())));
  FileSource source(fd.get());
  auto document = atom::read_document(source);
  if (!document) return std::unexpected(FeedError::atom(std::move(document.error().message)));
  return Feed{path, std::move(*document)};
}

}  // namespace stowlet::feed
