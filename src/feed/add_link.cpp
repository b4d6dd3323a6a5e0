#include "feed/feed.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "feed/internal/log_target.hpp"
#include "base/markup.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "feed/internal/video_link.hpp"

namespace stowlet::feed {
namespace {

constexpr std::string_view PLAYER_START = "<iframe width=\"560\" height=\"315\" src=\"";
constexpr std::string_view PLAYER_END =
    "\" title=\"YouTube video player\" frameborder=\"0\" allow=\"accelerometer; autoplay; "
    "clipboard-write; encrypted-media; gyroscope; picture-in-picture; web-share\" "
    "referrerpolicy=\"strict-origin-when-cross-origin\" allowfullscreen></iframe>";

// Whether the code point may appear in an XML 1.0 document (section 2.2, Char); the writer
// escapes only the five markup characters, so anything else must already be allowed.
bool is_xml_char(char32_t c) {
  if (c < 0x20) return c == '\t' || c == '\n' || c == '\r';
  return c != 0xFFFE && c != 0xFFFF;
}

// Page texts end up in the feed file as they are. A control character (a page title may hold
// one) would make the whole file unreadable, so such characters become U+FFFD.
std::string xml_safe(std::string text) {
  if (!base::is_valid_utf8(text)) text = base::lossy_utf8(text);
  bool clean = true;
  for (unsigned char byte : text) {
    if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') clean = false;
  }
  // U+FFFE and U+FFFF are EF BF BE and EF BF BF.
  if (clean && text.find("\xEF\xBF\xBE") == std::string::npos && text.find("\xEF\xBF\xBF") == std::string::npos) {
    return text;
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const base::Utf8Sequence sequence = base::decode_utf8(std::string_view(text).substr(i));
    if (is_xml_char(sequence.code_point)) {
      out.append(text, i, sequence.length);
    } else {
      out += base::REPLACEMENT_UTF8;
    }
    i += sequence.length;
  }
  return out;
}

atom::Text summary(boost::urls::url_view url, std::string_view text_form,
                   const std::optional<std::string>& description) {
  if (auto id = video_id(url)) {
    std::string value;
    value += PLAYER_START;
    value += EMBED_PREFIX;
    value += base::html_escape(*id);
    value += PLAYER_END;
    if (description) {
      value += "<div>";
      value += base::html_escape(*description);
      value += "</div>";
    }
    return atom::Text::html(std::move(value));
  }
  if (description) return atom::Text::plain(*description);
  // The URI goes in escaped although it never holds a quote or an angle bracket: an ampersand
  // in its query ("&copy=2") would otherwise read as a character reference in the HTML.
  const std::string escaped = base::html_escape(text_form);
  return atom::Text::html(fmt::format("<a href=\"{}\">{}</a>", escaped, escaped));
}

}  // namespace

std::expected<AddOutcome, FeedError> Feed::add_link(boost::urls::url_view url, PageInfo page, const TimeSource& clock,
                                                    const RandomSource& random) {
  const std::string_view text_form = url.buffer();
  for (const atom::Entry& entry : document.entries) {
    for (const atom::Link& link : entry.links) {
      if (link.href == text_form) return AddOutcome::Duplicate;
    }
  }

  // Drawn before anything is logged or changed, so that a failure leaves the document as it was.
  auto id = new_tag_uri(random);
  if (!id) return std::unexpected(FeedError::io(FeedError::Operation::Random, id.error()));
  STOWLET_INFO(LOG_TARGET, "Add {}", text_form);
  const base::DateTime now = base::DateTime::from(clock());

  if (page.title) page.title = xml_safe(std::move(*page.title));
  if (page.description) page.description = xml_safe(std::move(*page.description));
  if (page.author) page.author = xml_safe(std::move(*page.author));

  atom::Entry entry;
  entry.title = atom::Text::plain(page.title ? std::move(*page.title) : std::string("Untitled"));
  entry.id = std::move(*id);
  entry.updated = now;
  if (page.author) entry.authors.push_back({std::move(*page.author), std::nullopt, std::nullopt});
  entry.links.push_back({std::string(text_form), "alternate", {}, {}, {}, {}});
  entry.summary = summary(url, text_form, page.description);
  if (page.content && !video_id(url)) {
    // Line ends normalised as XML reads them, so the file reads back to the same content.
    entry.content =
        atom::Content{std::nullopt, std::nullopt, base::normalize_newlines(xml_safe(std::move(*page.content))),
                      std::nullopt, std::string("html")};
  }
  document.entries.push_back(std::move(entry));

  document.generator = own_generator();
  document.updated = now;
  return AddOutcome::Added;
}

}  // namespace stowlet::feed
