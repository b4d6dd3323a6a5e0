#include "server/internal/archive_sync.hpp"

#include <array>
#include <algorithm>
#include <vector>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "html/html_tokenizer.hpp"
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

// The text of a copy: its character data, references decoded by the tokenizer, a line break
// at each block; comments and doctypes left out.
class CopyText final : public html::TokenSink {
 public:
  explicit CopyText(std::size_t reserve) {
    interest_.comments = false;
    interest_.doctypes = false;
    interest_.parse_errors = false;
    text_.reserve(reserve);
  }
  void start_tag(const html::StartTag& tag) override { block(tag.name); }
  void end_tag(std::string_view name) override { block(name); }
  void characters(std::string_view data) override { text_ += data; }
  void comment(std::string_view) override {}
  void doctype(const html::Doctype&) override {}
  void parse_error(html::ParseError) override {}
  void end_of_input() override {}
  bool wants_attributes(std::string_view) override { return false; }

  std::string take() && {
    while (!text_.empty() && text_.back() == '\n') text_.pop_back();
    return std::move(text_);
  }

 private:
  void block(std::string_view name) {
    if (is_block(name) && !text_.empty() && text_.back() != '\n') text_.push_back('\n');
  }
  std::string text_;
};

}  // namespace

std::string copy_text(std::string_view html) {
  CopyText sink(html.size() / 2);
  // A copy's text runs are bounded by the copy's own size, not a page's per-text limit.
  html::HtmlTokenizer tokenizer(sink, std::max(html::MAX_TEXT_SIZE, html.size()));
  tokenizer.feed(html);
  tokenizer.finish();
  return std::move(sink).take();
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
