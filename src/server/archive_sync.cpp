#include "server/internal/archive_sync.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "server/internal/log_target.hpp"

namespace stowlet::server {
namespace {

// Elements after which the text goes on on a new line.
constexpr std::array<std::string_view, 22> BLOCKS = {
    "p",  "div", "br", "li", "ul", "ol", "h1",     "h2",         "h3",     "h4",      "h5",
    "h6", "pre", "tr", "dt", "dd", "hr", "figure", "figcaption", "header", "section", "blockquote"};

bool is_block(std::string_view tag) {
  for (const auto block : BLOCKS) {
    if (base::iequals(tag, block)) return true;
  }
  return false;
}

void append_code_point(std::string& out, std::uint32_t code_point) {
  if (code_point == 0 || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    code_point = 0xFFFD;
  }
  base::append_utf8(out, static_cast<char32_t>(code_point));
}

// The references the copy's writer uses, and numeric ones; any other stays as written.
std::size_t decode_reference(std::string_view at, std::string& out) {
  static constexpr std::pair<std::string_view, std::string_view> NAMED[] = {
      {"&amp;", "&"},  {"&lt;", "<"},  {"&gt;", ">"},          {"&quot;", "\""},
      {"&apos;", "'"}, {"&#39;", "'"}, {"&nbsp;", "\xc2\xa0"},
  };
  for (const auto& [reference, text] : NAMED) {
    if (at.starts_with(reference)) {
      out += text;
      return reference.size();
    }
  }
  if (at.size() > 2 && at[1] == '#') {
    const bool hex = at[2] == 'x' || at[2] == 'X';
    std::size_t i = hex ? 3 : 2;
    std::uint32_t value = 0;
    const std::size_t start = i;
    while (i < at.size() && i - start < 8 && (hex ? base::hex_digit_value(at[i]) >= 0 : base::is_digit(at[i]))) {
      value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(base::hex_digit_value(at[i]));
      ++i;
    }
    if (i > start && i < at.size() && at[i] == ';') {
      append_code_point(out, value);
      return i + 1;
    }
  }
  out.push_back('&');
  return 1;
}

}  // namespace

std::string copy_text(std::string_view html) {
  std::string out;
  out.reserve(html.size() / 2);
  const auto new_line = [&out] {
    if (!out.empty() && out.back() != '\n') out.push_back('\n');
  };
  std::size_t i = 0;
  while (i < html.size()) {
    const char c = html[i];
    if (c == '<') {
      const std::size_t end = html.find('>', i);
      if (end == std::string_view::npos) break;
      std::string_view tag = html.substr(i + 1, end - i - 1);
      if (tag.starts_with('/')) tag.remove_prefix(1);
      tag = tag.substr(0, std::min(tag.find_first_of(" \t\n\r/"), tag.size()));
      if (is_block(tag)) new_line();
      i = end + 1;
    } else if (c == '&') {
      i += decode_reference(html.substr(i), out);
    } else {
      out.push_back(c);
      ++i;
    }
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

archive::Entry archive_entry(const feed::atom::Entry& entry, std::string_view url) {
  using feed::atom::TextType;
  archive::Entry archived;
  archived.id = entry.id;
  archived.url = std::string(url);
  archived.title = entry.title.type == TextType::Text ? entry.title.value : copy_text(entry.title.value);
  if (entry.summary) {
    // A summary in HTML is a video's player or, without a description, the link itself.
    archived.description =
        entry.summary->type == TextType::Text ? entry.summary->value : copy_text(entry.summary->value);
    if (archived.description == url) archived.description.clear();
  }
  if (!entry.authors.empty()) archived.author = entry.authors.front().name;
  archived.added = entry.published.value_or(entry.updated);
  for (const auto& category : entry.categories) archived.tags.push_back(category.term);
  if (entry.content && entry.content->value && entry.content->type == std::optional<std::string>("html")) {
    archived.copy = archive::Copy{*entry.content->value, copy_text(*entry.content->value)};
  }
  return archived;
}

namespace {

// The feed's entries that can be found again (an id and an address), by id.
struct FeedEntries {
  explicit FeedEntries(const feed::Feed& feed) {
    const auto& entries = feed.document.entries;
    ids.reserve(entries.size());
    kept.reserve(entries.size());
    for (const auto& entry : entries) {
      const feed::atom::Link* link = feed::shown_link(entry);
      if (entry.id.empty() || link == nullptr || link->href.empty()) continue;
      ids.push_back(entry.id);
      kept.push_back(&entry);
    }
  }
  [[nodiscard]] archive::Entry entry_at(std::size_t i) const {
    return archive_entry(*kept[i], feed::shown_link(*kept[i])->href);
  }
  std::vector<std::string_view> ids;
  std::vector<const feed::atom::Entry*> kept;
};

void report(const archive::Archive& archive, const archive::ArchiveError& error) {
  STOWLET_ERROR(LOG_TARGET, "Unable to write archive {}: {}", archive.path().string(), error.text());
}

}  // namespace

void take_in_feed(archive::Archive& archive, const feed::Feed& feed) {
  const FeedEntries entries(feed);
  const auto taken = archive.take_in_feed(entries.ids, [&](std::size_t i) { return entries.entry_at(i); });
  if (!taken) {
    report(archive, taken.error());
  } else if (taken->added > 0 || taken->left > 0) {
    STOWLET_DEBUG(LOG_TARGET, "Archive took in {} entries, {} left the feed", taken->added, taken->left);
  }
}

void hand_in_feed(archive::Archive& archive, const feed::Feed& feed) {
  const FeedEntries entries(feed);
  archive.hand_in_feed(
      entries.ids, [&](std::size_t i) { return entries.entry_at(i); },
      [&archive](const archive::ArchiveError& error) { report(archive, error); });
}

}  // namespace stowlet::server
