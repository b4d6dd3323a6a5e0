/*
 * Searches the archive and reads single entries from it, answering in JSON. Both handlers check
 * the form and its fields first and refuse bad input straight away; the database is read in a Work
 * object that owns copies of what was asked. Results of either kind share put_common for their
 * common fields, and archive failures share unreadable, so the two answers stay alike.
 */
#include "server/internal/search_endpoint.hpp"

#include <expected>
#include <string>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/url/parse.hpp>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "base/rfc3339.hpp"
#include "base/try.hpp"
#include "server/internal/form_intake.hpp"
#include "server/internal/json_answer.hpp"
#include "server/internal/log_target.hpp"
#include "server/internal/token_check.hpp"

namespace stowlet::server {
namespace {

constexpr RequestError NO_ENTRY{"No entry", 404};
constexpr RequestError MISSING_ID{"Missing id", 400};
constexpr RequestError INVALID_LIMIT{"Invalid limit", 400};
constexpr RequestError INVALID_OFFSET{"Invalid offset", 400};

struct Search {
  std::string query;
  std::size_t limit = DEFAULT_SEARCH_LIMIT;
  std::size_t offset = 0;
};

// Fields that are absent leave the defaults of Search in place: an empty query,
// DEFAULT_SEARCH_LIMIT and offset 0. The first invalid field ends the reading, limit before
// offset.
std::expected<Search, RequestError> take_search(const std::vector<base::FormField>& fields) {
  Search search;
  if (const std::string* query = last_field(fields, "q")) search.query = *query;
  if (const std::string* limit = last_field(fields, "limit")) {
    const auto parsed = base::parse_count(*limit);
    if (!parsed || *parsed == 0) return std::unexpected(INVALID_LIMIT);
    // A large limit is lowered, not refused: 500 becomes 100, while 0 was turned away above.
    search.limit = std::min(*parsed, MAX_SEARCH_LIMIT);
  }
  if (const std::string* offset = last_field(fields, "offset")) {
    const auto parsed = base::parse_count(*offset);
    // Unlike the limit, an offset of 0 is valid and means the first result.
    if (!parsed) return std::unexpected(INVALID_OFFSET);
    search.offset = *parsed;
  }
  return search;
}

// Gives the host without port or user info, still percent-encoded as in the URL. Text that does
// not parse as a URI with a scheme gives an empty string, so one odd link does not fail the whole
// answer.
std::string host_of(std::string_view url) {
  const auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return {};
  return std::string(parsed->encoded_host());
}

void put_common(boost::json::object& item, const std::string& id, const std::string& title, const std::string& url,
                const base::DateTime& added, bool in_feed) {
  item["id"] = id;
  item["title"] = title;
  item["url"] = url;
  item["host"] = host_of(url);
  item["added"] = base::format_rfc3339(added);
  item["in_feed"] = in_feed;
}

http::Response unreadable(const archive::ArchiveError& error) {
  STOWLET_ERROR(LOG_TARGET, "Unable to read archive: {}", error.text());
  return json_refusal(UNREADABLE_ARCHIVE);
}

http::Response search(const Search& asked, archive::Archive& archive) {
  const auto page = archive.search(asked.query, asked.limit, asked.offset);
  if (!page) return unreadable(page.error());
  boost::json::array entries;
  entries.reserve(page->entries.size());
  for (const auto& listed : page->entries) {
    boost::json::object item;
    put_common(item, listed.id, listed.title, listed.url, listed.added, listed.in_feed);
    item["snippet"] = listed.snippet;
    entries.push_back(std::move(item));
  }
  boost::json::object document;
  // The total is the archive's own count, not the length of the entries array.
  document["total"] = page->total;
  document["entries"] = std::move(entries);
  return json_answer(document, 200);
}

http::Response entry(const std::string& id, archive::Archive& archive) {
  const auto found = archive.find(id);
  if (!found) return unreadable(found.error());
  // Two layers are checked: the outer one says whether the archive could be read, the inner one
  // whether it has the entry.
  if (!*found) return json_refusal(NO_ENTRY);
  const archive::Entry& entry = (*found)->entry;
  boost::json::object document;
  put_common(document, entry.id, entry.title, entry.url, entry.added, (*found)->in_feed);
  document["description"] = entry.description;
  document["author"] = entry.author;
  if (entry.copy)
    document["content_html"] = entry.copy->html;
  else
    document["content_html"] = nullptr;
  return json_answer(document, 200);
}

}  // namespace

http::Answer handle_search(const http::Request& request, std::string_view private_token, archive::Archive* archive) {
  const auto fields = take_archive_form(request, private_token, archive);
  if (!fields) return json_refusal(fields.error());
  auto asked = take_search(*fields);
  if (!asked) return json_refusal(asked.error());
  // The work dereferences archive, so take_archive_form has to refuse a null one before this
  // point. The archive is held by plain pointer and must outlive the work.
  return http::Work([asked = std::move(*asked), archive] { return search(asked, *archive); });
}

http::Answer handle_entry(const http::Request& request, std::string_view private_token, archive::Archive* archive) {
  const auto fields = take_archive_form(request, private_token, archive);
  if (!fields) return json_refusal(fields.error());
  const std::string* id = last_field(*fields, "id");
  // An empty id is treated like an absent one and never reaches the archive.
  if (id == nullptr || id->empty()) return json_refusal(MISSING_ID);
  return http::Work([id = *id, archive] { return entry(id, *archive); });
}

}  // namespace stowlet::server
