// The Netscape bookmark file as Chromium, Firefox and Safari write it:
//
//   <DL><p>
//     <DT><H3 ADD_DATE="...">Folder</H3>
//     <DL><p>
//       <DT><A HREF="https://..." ADD_DATE="1700000000" TAGS="a,b">Title</A>
//       <DD>Description
//     </DL><p>
//   </DL><p>
//
// and Pocket's older HTML export, a list of <a href time_added tags> under two headings. Each
// folder a bookmark sits in is one of its tags, except the browsers' own top folders.
#include <string>
#include <vector>

#include "archive/internal/import_fields.hpp"
#include "archive/internal/markup_scanner.hpp"
#include "archive/internal/readers.hpp"

namespace stowlet::archive {
namespace {

// Raw text kept of a title or description: take_text cuts it to MAX_TEXT_SIZE anyway, and
// references and bad bytes may shrink or grow it on the way.
constexpr std::size_t MAX_RAW_TEXT = 2 * MAX_TEXT_SIZE;

// The browsers' own top folders (the bookmarks bar, other bookmarks, Safari's reading list)
// hold bookmarks of every subject and make no tag.
bool is_browser_folder(const MarkupToken& token) {
  if (token.attribute("personal_toolbar_folder") || token.attribute("unfiled_bookmarks_folder")) return true;
  const auto id = token.attribute("id");
  return id && id->starts_with("com.apple.");
}

// A bookmark being read: its attributes as the file has them, and its texts so far.
struct Bookmark {
  std::size_t line = 0;
  std::string_view href;
  std::string_view date;
  std::string_view tags;
  std::string title;
  std::string description;
};

class BookmarkReader {
 public:
  BookmarkReader(const ReadOptions& options, const ImportSink& sink) : options_(options), sink_(sink) {}

  void read(std::string_view bytes) {
    MarkupScanner scanner(bytes);
    while (auto token = scanner.next()) take(*token);
    flush();
  }

 private:
  enum class Capture { None, Title, Description, Folder };

  struct Folder {
    bool tag = false;  // its name is on folder_tags_
  };

  void take(const MarkupToken& token) {
    using Kind = MarkupToken::Kind;
    if (token.kind == Kind::Text) {
      append_text(token.text);
      return;
    }
    const std::string& name = token.name;
    const bool start = token.kind == Kind::StartTag;
    if (start && name == "a") {
      flush();
      if (const auto href = token.attribute("href")) {
        bookmark_.emplace();
        bookmark_->line = token.line;
        bookmark_->href = *href;
        bookmark_->date = token.attribute("add_date").value_or(token.attribute("time_added").value_or(""));
        bookmark_->tags = token.attribute("tags").value_or("");
        capture_ = Capture::Title;
      }
    } else if (!start && name == "a") {
      if (capture_ == Capture::Title) capture_ = Capture::None;
    } else if (start && name == "dd") {
      if (bookmark_ && capture_ == Capture::None) capture_ = Capture::Description;
    } else if (start && name == "h3") {
      flush();
      folder_name_.clear();
      folder_is_tag_ = !is_browser_folder(token);
      capture_ = Capture::Folder;
    } else if (!start && name == "h3") {
      if (capture_ == Capture::Folder) {
        capture_ = Capture::None;
        folder_pending_ = true;
      }
    } else if (start && name == "dl") {
      flush();
      Folder folder;
      if (folder_pending_ && folder_is_tag_) {
        const std::string tag = take_text(decode_references(folder_name_));
        if (!tag.empty()) {
          folder_tags_.push_back(tag);
          folder.tag = true;
        }
      }
      folder_pending_ = false;
      folders_.push_back(folder);
    } else if (!start && name == "dl") {
      flush();
      if (!folders_.empty()) {
        if (folders_.back().tag) folder_tags_.pop_back();
        folders_.pop_back();
      }
    } else if (start && (name == "dt" || name == "hr" || name == "li" || name == "h1")) {
      flush();
    }
  }

  void append_text(std::string_view text) {
    std::string* into = nullptr;
    std::size_t limit = MAX_RAW_TEXT;
    switch (capture_) {
      case Capture::None: return;
      case Capture::Title: into = &bookmark_->title; break;
      case Capture::Description: into = &bookmark_->description; break;
      case Capture::Folder:
        into = &folder_name_;
        limit = 4 * MAX_TAG_SIZE;
        break;
    }
    if (into->size() < limit) into->append(text.substr(0, limit - into->size()));
  }

  // The bookmark read so far, if any, goes to the sink.
  void flush() {
    if (capture_ != Capture::Folder) capture_ = Capture::None;
    if (!bookmark_) return;
    Bookmark bookmark = std::move(*bookmark_);
    bookmark_.reset();
    auto address = take_address(decode_references(bookmark.href));
    if (!address) {
      sink_.problem({bookmark.line, std::move(address.error())});
      return;
    }
    ImportedEntry entry = imported(std::move(*address), date_from_epoch_count(bookmark.date, options_.now));
    entry.entry.title = take_text(decode_references(bookmark.title));
    entry.entry.description = take_text(decode_references(bookmark.description));
    add_tags(entry.entry.tags, decode_references(bookmark.tags), ',');
    const std::size_t first = folder_tags_.size() > MAX_FOLDER_TAGS ? folder_tags_.size() - MAX_FOLDER_TAGS : 0;
    for (std::size_t i = first; i < folder_tags_.size(); ++i) add_tag(entry.entry.tags, folder_tags_[i]);
    sink_.entry(std::move(entry));
  }

  const ReadOptions& options_;
  const ImportSink& sink_;
  Capture capture_ = Capture::None;
  std::optional<Bookmark> bookmark_;
  std::string folder_name_;
  bool folder_is_tag_ = false;
  bool folder_pending_ = false;
  // One per open <DL>, and the names of those that make tags, outermost first.
  std::vector<Folder> folders_;
  std::vector<std::string> folder_tags_;
};

}  // namespace

void read_bookmarks(Format, std::string_view bytes, const ReadOptions& options, const ImportSink& sink) {
  BookmarkReader(options, sink).read(bytes);
}

}  // namespace stowlet::archive
