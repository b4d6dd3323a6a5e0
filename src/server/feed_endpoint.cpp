#include "server/internal/feed_endpoint.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "base/http_date.hpp"
#include "base/log.hpp"
#include "http/content_coding.hpp"
#include "http/entity_tag.hpp"
#include "server/internal/log_target.hpp"
#include "server/internal/pages.hpp"
#include "server/internal/response_headers.hpp"

namespace stowlet::server {
namespace {

using std::chrono::system_clock;

// The HTTP-date of a second, kept: a feed's date changes only when it is saved, and every
// answer about it needs the text.
const std::string& http_date_of(std::chrono::sys_seconds second) {
  thread_local base::HttpDateText date;
  return date.of(second);
}

// RFC 9110 section 13.1.3: not modified when the file's modification second is not later
// than the date given. An unparseable date, or a file dated before the epoch, is served.
// `modified_text`, when given, is the HTTP-date of `modified` itself.
bool not_modified_since(const http::Request& request, std::chrono::sys_seconds modified,
                        const std::string* modified_text) {
  const std::string* since = request.header("If-Modified-Since");
  if (!since || modified < std::chrono::sys_seconds{}) return false;
  // A poll usually echoes the Last-Modified it was given: that text names this very second.
  if (modified_text && *since == *modified_text) return true;
  const auto date = base::parse_http_date(*since);
  return date && modified <= *date;
}

http::Response open_failure(std::error_code error) {
  STOWLET_ERROR(LOG_TARGET, "Unable to open feed file: {}", error.message());
  return error_page();
}

// FNV-1a, 64 bits, over the identity's fields: the tag names the version without showing the
// file's device and inode numbers.
std::uint64_t identity_hash(const feed::FileIdentity& identity) {
  std::uint64_t hash = 0xcbf29ce484222325;
  for (const std::uint64_t field :
       {identity.device, identity.inode, identity.size, static_cast<std::uint64_t>(identity.modified_seconds),
        static_cast<std::uint64_t>(identity.modified_nanoseconds)}) {
    for (int shift = 0; shift < 64; shift += 8) {
      hash ^= (field >> shift) & 0xFF;
      hash *= 0x100000001b3;
    }
  }
  return hash;
}

// What one version of the feed is answered with in the form chosen for the request.
class FeedAnswer {
 public:
  FeedAnswer(const http::Request& request, const feed::FileIdentity& identity,
             std::shared_ptr<const CompressedFeed::Version> gzip)
      : request_(request),
        identity_(identity),
        gzip_(std::move(gzip)),
        tag_(feed_entity_tag(identity, gzip_ != nullptr)) {}

  // RFC 9110 section 13.2.2: If-None-Match decides when it is there; If-Modified-Since only
  // without it.
  [[nodiscard]] bool not_modified(std::chrono::sys_seconds now) const {
    if (const auto matched = http::if_none_match(request_, tag_)) return *matched;
    const auto modified = identity_.modified();
    const std::string& last_modified = http_date_of(std::min(modified, now));
    return not_modified_since(request_, modified, modified <= now ? &last_modified : nullptr);
  }

  [[nodiscard]] http::Response not_modified_response(std::chrono::sys_seconds now) const {
    http::Response response;
    response.status = 304;
    add_validators(response, now);
    return response;
  }

  // 200 with the gzip bytes, or else with `file`; either shared with the other answers of the
  // version.
  [[nodiscard]] http::Response full_response(std::chrono::sys_seconds now,
                                             const std::shared_ptr<const feed::ServedFile>& file) const {
    http::Response response;
    response.add_header(CONTENT_TYPE_ATOM);
    if (gzip_) response.add_header(CONTENT_ENCODING_GZIP);
    add_validators(response, now);
    if (gzip_) {
      response.body =
          http::SharedFileBody{std::shared_ptr<const base::UniqueFd>(gzip_, &gzip_->gzip), gzip_->size, true};
    } else {
      response.body = http::SharedFileBody{std::shared_ptr<const base::UniqueFd>(file, &file->fd), file->size};
    }
    return response;
  }

 private:
  // RFC 9110 section 8.8.2.1: a Last-Modified later than the Date of the message is replaced
  // by that Date; the comparison still uses the file's own time, so a clock step can cost a
  // client one full answer, never a wrong 304.
  void add_validators(http::Response& response, std::chrono::sys_seconds now) const {
    response.add_header("Last-Modified", http_date_of(std::min(identity_.modified(), now)));
    response.add_header("ETag", tag_);
    response.add_header(VARY_ACCEPT_ENCODING);
  }

  const http::Request& request_;
  feed::FileIdentity identity_;
  std::shared_ptr<const CompressedFeed::Version> gzip_;
  std::string tag_;
};

}  // namespace

std::string feed_entity_tag(const feed::FileIdentity& identity, bool gzip) {
  return fmt::format("\"{:016x}{}\"", identity_hash(identity), gzip ? "-gzip" : "");
}

http::Response handle_feed(const http::Request& request, const feed::Store& store, CompressedFeed& compressed) {
  const auto now = std::chrono::floor<std::chrono::seconds>(system_clock::now());
  const bool wants_gzip = http::preferred_content_coding(request) == http::ContentCoding::Gzip;
  // The gzip bytes kept for this version, if it is wanted; a first request for a version that
  // has none has them made, and is answered plain meanwhile.
  const auto gzip_of = [&](const feed::FileIdentity& identity) -> std::shared_ptr<const CompressedFeed::Version> {
    if (!wants_gzip) return nullptr;
    auto version = compressed.find(identity);
    if (!version) compressed.compress_file(identity);
    return version;
  };
  // The file is opened once per version: every answer of it, a 304 included, costs a stat(2).
  const auto served = store.shared_for_serving();
  if (!served) return open_failure(served.error());
  const FeedAnswer answer(request, (*served)->identity, gzip_of((*served)->identity));
  if (answer.not_modified(now)) return answer.not_modified_response(now);
  return answer.full_response(now, *served);
}

}  // namespace stowlet::server
