// The JSON exports: Omnivore's metadata_*.json and Wallabag's export (each a JSON array of
// objects), and stowlet's own JSON lines. A JSON array is read one element at a time, so a
// file cut short still gives every record before the cut, and memory follows the largest
// record rather than the file.
#include <string>

#include <boost/json/parser.hpp>
#include <boost/json/value.hpp>

#include "archive/internal/import_fields.hpp"
#include "archive/internal/readers.hpp"
#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace stowlet::archive {
namespace {

namespace json = boost::json;

// How deep a record may nest; none of the formats needs more than four levels.
constexpr std::size_t MAX_JSON_DEPTH = 32;
// The longest id kept from stowlet's own export.
constexpr std::size_t MAX_ID_SIZE = 256;
// Where detection looks for a format's field names when the first record does not parse.
constexpr std::size_t DETECTION_WINDOW = 64 * 1024;

json::parse_options parse_options() {
  json::parse_options options;
  options.max_depth = MAX_JSON_DEPTH;
  // Texts are made valid where they are taken (take_text); a bad byte costs a character, not
  // the record.
  options.allow_invalid_utf8 = true;
  return options;
}

std::size_t skip_space(std::string_view bytes, std::size_t at) {
  while (at < bytes.size() && (bytes[at] == ' ' || bytes[at] == '\t' || bytes[at] == '\n' || bytes[at] == '\r')) ++at;
  return at;
}

std::string_view without_bom(std::string_view bytes) {
  return bytes.starts_with("\xEF\xBB\xBF") ? bytes.substr(3) : bytes;
}

// Calls `each(place, object)` for the elements of the top-level JSON array, in order. The
// first element that is not a whole JSON value ends the reading with a problem.
template <typename Each>
void for_each_element(std::string_view bytes, const ImportSink& sink, Each&& each) {
  bytes = without_bom(bytes);
  std::size_t at = skip_space(bytes, 0);
  if (at >= bytes.size() || bytes[at] != '[') {
    sink.problem({0, "Not a JSON array"});
    return;
  }
  at = skip_space(bytes, at + 1);
  if (at < bytes.size() && bytes[at] == ']') return;
  json::parser parser(json::storage_ptr(), parse_options());
  for (std::size_t place = 1;; ++place) {
    if (at >= bytes.size()) {
      sink.problem({place, "Truncated JSON: the file ends before this record"});
      return;
    }
    parser.reset();
    std::error_code error;
    const std::size_t used = parser.write_some(bytes.data() + at, bytes.size() - at, error);
    if (error) {
      const bool cut = at + used >= bytes.size();
      sink.problem(
          {place, cut ? "Truncated JSON: the file ends inside this record" : "Invalid JSON: " + error.message()});
      return;
    }
    const json::value value = parser.release();
    if (const json::object* object = value.if_object()) {
      each(place, *object);
    } else {
      sink.problem({place, "Not a JSON object"});
    }
    at = skip_space(bytes, at + used);
    if (at < bytes.size() && bytes[at] == ',') {
      at = skip_space(bytes, at + 1);
      continue;
    }
    if (at < bytes.size() && bytes[at] == ']') return;
    sink.problem({place + 1, at >= bytes.size() ? "Truncated JSON: the file ends before the list does"
                                                : "Invalid JSON: no comma after the record before"});
    return;
  }
}

std::string_view text_of(const json::object& object, std::string_view key) {
  const json::value* value = object.if_contains(key);
  if (value == nullptr) return {};
  if (const json::string* text = value->if_string()) return *text;
  return {};
}

// A list of labels: strings, or objects naming the label under `name_key`.
void add_labels(std::vector<std::string>& tags, const json::object& object, std::string_view key,
                std::string_view name_key) {
  const json::value* value = object.if_contains(key);
  if (value == nullptr) return;
  const json::array* labels = value->if_array();
  if (labels == nullptr) return;
  for (const json::value& label : *labels) {
    if (const json::string* text = label.if_string()) {
      add_tag(tags, *text);
    } else if (const json::object* named = label.if_object()) {
      add_tag(tags, text_of(*named, name_key));
    }
  }
}

// The record's address, or its problem sent to the sink.
std::optional<std::string> address_of(const json::object& object, std::size_t place, const ImportSink& sink) {
  auto address = take_address(text_of(object, "url"));
  if (!address) {
    sink.problem({place, std::move(address.error())});
    return std::nullopt;
  }
  return std::move(*address);
}

std::string cut_html(std::string_view html) {
  return std::string(html.substr(0, std::min(html.size(), MAX_IMPORTED_HTML_SIZE)));
}

bool has_key(const json::object& object, std::string_view key) { return object.contains(key); }

std::optional<Format> kind_of(const json::object& object) {
  if (has_key(object, "slug") || has_key(object, "savedAt")) return Format::OmnivoreMetadata;
  if (has_key(object, "is_archived") || has_key(object, "reading_time") ||
      (has_key(object, "created_at") && has_key(object, "content"))) {
    return Format::Wallabag;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Format> json_kind(std::string_view bytes) {
  bytes = without_bom(bytes);
  const std::size_t at = skip_space(bytes, 0);
  if (at >= bytes.size()) return std::nullopt;
  json::parser parser(json::storage_ptr(), parse_options());
  std::error_code error;
  if (bytes[at] == '{') {
    // stowlet's export: the first line is an object with an address and a date.
    const std::string_view line = bytes.substr(at, std::min(bytes.find('\n', at), bytes.size()) - at);
    parser.write(line.data(), line.size(), error);
    if (!error) {
      const json::value value = parser.release();
      const json::object& object = value.as_object();
      return has_key(object, "url") && has_key(object, "added") ? std::optional(Format::JsonLines) : std::nullopt;
    }
    // A first line cut short (or seen only in part) still names its fields.
    const std::string_view window = line.substr(0, std::min(line.size(), DETECTION_WINDOW));
    if (window.find("\"url\":") != std::string_view::npos && window.find("\"added\":") != std::string_view::npos) {
      return Format::JsonLines;
    }
    return std::nullopt;
  }
  if (bytes[at] != '[') return std::nullopt;
  const std::size_t first = skip_space(bytes, at + 1);
  if (first < bytes.size() && bytes[first] == ']') return Format::OmnivoreMetadata;  // empty: nothing to read
  if (first < bytes.size() && bytes[first] == '{') {
    parser.write_some(bytes.data() + first, bytes.size() - first, error);
    if (!error) return kind_of(parser.release().as_object());
  }
  // The first record does not parse (a file cut short): its field names still tell.
  const std::string_view window = bytes.substr(first, std::min(bytes.size() - first, DETECTION_WINDOW));
  if (window.find("\"savedAt\"") != std::string_view::npos || window.find("\"slug\"") != std::string_view::npos) {
    return Format::OmnivoreMetadata;
  }
  if (window.find("\"is_archived\"") != std::string_view::npos) return Format::Wallabag;
  return std::nullopt;
}

void read_omnivore(std::string_view bytes, const ReadOptions& options, const ImportSink& sink) {
  for_each_element(bytes, sink, [&](std::size_t place, const json::object& item) {
    auto address = address_of(item, place, sink);
    if (!address) return;
    ImportedEntry entry = imported(std::move(*address), date_from_rfc3339(text_of(item, "savedAt"), options.now));
    entry.entry.title = take_text(text_of(item, "title"));
    entry.entry.description = take_text(text_of(item, "description"));
    entry.entry.author = take_text(text_of(item, "author"));
    add_labels(entry.entry.tags, item, "labels", "name");
    entry.content_name = std::string(text_of(item, "slug"));
    sink.entry(std::move(entry));
  });
}

void read_wallabag(std::string_view bytes, const ReadOptions& options, const ImportSink& sink) {
  for_each_element(bytes, sink, [&](std::size_t place, const json::object& item) {
    auto address = address_of(item, place, sink);
    if (!address) return;
    ImportedEntry entry = imported(std::move(*address), date_from_rfc3339(text_of(item, "created_at"), options.now));
    entry.entry.title = take_text(text_of(item, "title"));
    add_labels(entry.entry.tags, item, "tags", "label");
    // The authors Wallabag found on the page: a list of names.
    std::string authors;
    if (const json::value* published_by = item.if_contains("published_by")) {
      if (const json::array* names = published_by->if_array()) {
        for (const json::value& name : *names) {
          const json::string* text = name.if_string();
          if (text == nullptr || text->empty() || authors.size() > MAX_TEXT_SIZE) continue;
          if (!authors.empty()) authors += ", ";
          authors += std::string_view(*text).substr(0, MAX_TEXT_SIZE);
        }
      } else if (const json::string* text = published_by->if_string()) {
        authors = std::string_view(*text).substr(0, MAX_TEXT_SIZE);
      }
    }
    entry.entry.author = take_text(authors);
    if (const std::string_view content = text_of(item, "content"); !content.empty()) {
      entry.article_html = cut_html(content);
    }
    sink.entry(std::move(entry));
  });
}

void read_json_lines(std::string_view bytes, const ReadOptions& options, const ImportSink& sink) {
  bytes = without_bom(bytes);
  json::parser parser(json::storage_ptr(), parse_options());
  std::size_t line = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    ++line;
    const std::size_t end = std::min(bytes.find('\n', at), bytes.size());
    const std::string_view text = base::trim_ascii(bytes.substr(at, end - at));
    at = end + 1;
    if (text.empty()) continue;
    parser.reset();
    std::error_code error;
    parser.write(text.data(), text.size(), error);
    if (error) {
      const bool cut = end >= bytes.size();
      sink.problem(
          {line, cut ? "Truncated JSON: the file ends inside this record" : "Invalid JSON: " + error.message()});
      continue;
    }
    const json::value value = parser.release();
    const json::object* object = value.if_object();
    if (object == nullptr) {
      sink.problem({line, "Not a JSON object"});
      continue;
    }
    auto address = address_of(*object, line, sink);
    if (!address) continue;
    ImportedEntry entry = imported(std::move(*address), date_from_rfc3339(text_of(*object, "added"), options.now));
    // An id that could not have come from an export is replaced by a new one on import.
    if (const std::string_view id = text_of(*object, "id"); id.size() <= MAX_ID_SIZE && base::is_valid_utf8(id)) {
      entry.entry.id = std::string(id);
    }
    entry.entry.title = take_text(text_of(*object, "title"));
    entry.entry.description = take_text(text_of(*object, "description"));
    entry.entry.author = take_text(text_of(*object, "author"));
    add_labels(entry.entry.tags, *object, "tags", "name");
    if (const std::string_view html = text_of(*object, "content_html"); !html.empty())
      entry.article_html = cut_html(html);
    sink.entry(std::move(entry));
  }
}

}  // namespace stowlet::archive
