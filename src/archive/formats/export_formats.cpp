#include "archive/export_formats.hpp"

#include <algorithm>

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "base/markup.hpp"
#include "base/number.hpp"

namespace stowlet::archive {

void append_bookmarks_head(std::string& out) {
  out +=
      "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"
      "<!-- This is an automatically generated file.\n"
      "     It will be read and overwritten.\n"
      "     DO NOT EDIT! -->\n"
      "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
      "<TITLE>Bookmarks</TITLE>\n"
      "<H1>Bookmarks</H1>\n"
      "<DL><p>\n";
}

void append_bookmark(std::string& out, const Entry& entry) {
  out += "    <DT><A HREF=\"";
  out += base::html_escape(entry.url);
  out += "\" ADD_DATE=\"";
  base::append_number(
      out, static_cast<std::uint64_t>(std::max<std::int64_t>(0, entry.added.seconds.time_since_epoch().count())));
  out += '"';
  if (!entry.tags.empty()) {
    std::string tags;
    for (const auto& tag : entry.tags) {
      if (!tags.empty()) tags += ',';
      std::string piece = tag;
      std::replace(piece.begin(), piece.end(), ',', ' ');
      tags += piece;
    }
    out += " TAGS=\"";
    out += base::html_escape(tags);
    out += '"';
  }
  out += '>';
  out += base::html_escape(entry.title);
  out += "</A>\n";
  if (!entry.description.empty()) {
    out += "    <DD>";
    out += base::html_escape(entry.description);
    out += '\n';
  }
}

void append_bookmarks_tail(std::string& out) { out += "</DL><p>\n"; }

void append_json_line(std::string& out, const Entry& entry) {
  boost::json::object object;
  object.reserve(9);
  object.emplace("id", entry.id);
  object.emplace("url", entry.url);
  object.emplace("title", entry.title);
  object.emplace("description", entry.description);
  object.emplace("author", entry.author);
  object.emplace("added", base::format_rfc3339(entry.added));
  boost::json::array tags;
  tags.reserve(entry.tags.size());
  for (const auto& tag : entry.tags) tags.emplace_back(tag);
  object.emplace("tags", std::move(tags));
  if (entry.copy) {
    object.emplace("content_html", entry.copy->html);
    object.emplace("content_text", entry.copy->text);
  } else {
    object.emplace("content_html", nullptr);
    object.emplace("content_text", nullptr);
  }
  out += boost::json::serialize(object);
  out += '\n';
}

}  // namespace stowlet::archive
