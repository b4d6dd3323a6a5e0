#include "article/internal/content_writer.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "base/ascii.hpp"
#include "base/markup.hpp"

namespace stowlet::article {
namespace {

constexpr std::array ALLOWED_ELEMENTS{
    std::string_view("a"),     std::string_view("blockquote"), std::string_view("br"),     std::string_view("caption"),
    std::string_view("code"),  std::string_view("dd"),         std::string_view("dl"),     std::string_view("dt"),
    std::string_view("em"),    std::string_view("figcaption"), std::string_view("figure"), std::string_view("h2"),
    std::string_view("h3"),    std::string_view("h4"),         std::string_view("h5"),     std::string_view("h6"),
    std::string_view("hr"),    std::string_view("img"),        std::string_view("li"),     std::string_view("ol"),
    std::string_view("p"),     std::string_view("pre"),        std::string_view("rp"),     std::string_view("rt"),
    std::string_view("ruby"),  std::string_view("strong"),     std::string_view("sub"),    std::string_view("sup"),
    std::string_view("table"), std::string_view("tbody"),      std::string_view("td"),     std::string_view("tfoot"),
    std::string_view("th"),    std::string_view("thead"),      std::string_view("tr"),     std::string_view("ul"),
};

// A width or height is kept when it is a plain number of pixels.
constexpr std::size_t MAX_DIMENSION_DIGITS = 5;

enum class Kind { Block, Inline, Unwrapped, UnwrappedBlock, Image, LineBreak, Rule, Link };

// How an element of the page is written: its element in the subset, or unwrapped.
struct Output {
  Kind kind;
  std::string_view name;
  bool html_only = false;  // a figure of the content: its text stands in the HTML alone
};

Output output_for(Tag tag) {
  switch (tag) {
    case Tag::H1: return {Kind::Block, "h2"};
    case Tag::H2: return {Kind::Block, "h2"};
    case Tag::H3: return {Kind::Block, "h3"};
    case Tag::H4: return {Kind::Block, "h4"};
    case Tag::H5: return {Kind::Block, "h5"};
    case Tag::H6: return {Kind::Block, "h6"};
    case Tag::P: return {Kind::Block, "p"};
    case Tag::Ul: return {Kind::Block, "ul"};
    case Tag::Ol: return {Kind::Block, "ol"};
    case Tag::Li: return {Kind::Block, "li"};
    case Tag::Dl: return {Kind::Block, "dl"};
    case Tag::Dt: return {Kind::Block, "dt"};
    case Tag::Dd: return {Kind::Block, "dd"};
    case Tag::Blockquote: return {Kind::Block, "blockquote"};
    case Tag::Pre: return {Kind::Block, "pre"};
    case Tag::Figure: return {Kind::Block, "figure"};
    case Tag::Figcaption: return {Kind::Block, "figcaption"};
    case Tag::Table: return {Kind::Block, "table"};
    case Tag::Caption: return {Kind::Block, "caption"};
    case Tag::Thead: return {Kind::Block, "thead"};
    case Tag::Tbody: return {Kind::Block, "tbody"};
    case Tag::Tfoot: return {Kind::Block, "tfoot"};
    case Tag::Tr: return {Kind::Block, "tr"};
    case Tag::Th: return {Kind::Block, "th"};
    case Tag::Td: return {Kind::Block, "td"};
    case Tag::Code:
    case Tag::Kbd:
    case Tag::Samp: return {Kind::Inline, "code"};
    case Tag::Em:
    case Tag::I:
    case Tag::Dfn:
    case Tag::Var:
    case Tag::Cite: return {Kind::Inline, "em"};
    case Tag::Strong:
    case Tag::B: return {Kind::Inline, "strong"};
    case Tag::Sub: return {Kind::Inline, "sub"};
    case Tag::Ruby: return {Kind::Inline, "ruby"};
    case Tag::Rt: return {Kind::Inline, "rt"};
    case Tag::Rp: return {Kind::Inline, "rp"};
    case Tag::Sup: return {Kind::Inline, "sup"};
    case Tag::A: return {Kind::Link, "a"};
    case Tag::Img: return {Kind::Image, "img"};
    case Tag::Br: return {Kind::LineBreak, "br"};
    case Tag::Hr: return {Kind::Rule, "hr"};
    case Tag::Address:
    case Tag::Article:
    case Tag::Aside:
    case Tag::Body:
    case Tag::Center:
    case Tag::Details:
    case Tag::Div:
    case Tag::Footer:
    case Tag::Form:
    case Tag::Header:
    case Tag::Html:
    case Tag::Main:
    case Tag::Nav:
    case Tag::Section:
    case Tag::Summary: return {Kind::UnwrappedBlock, {}};
    default: return {Kind::Unwrapped, {}};
  }
}

// Elements whose text is written in the HTML alone: a caption goes with its image, which the
// text form does not show; a ruby's readings (rt) and the brackets around them (rp) stand
// beside its base text, which the text form holds alone.
bool is_html_only(std::string_view name) { return name == "figcaption" || name == "rt" || name == "rp"; }

// The length of the invisible character at the start of `text`, or 0: soft hyphens, zero-width
// spaces, word joiners and byte order marks, which the text form leaves out. (Zero-width joiners
// and non-joiners stay: emoji, Persian and Indic text need them.)
std::size_t invisible_at(std::string_view text) {
  if (text.starts_with("\u00AD")) return 2;
  if (text.starts_with("\u200B") || text.starts_with("\u2060") || text.starts_with("\uFEFF")) return 3;
  return 0;
}

// The length of the space character at the start of `text`, or 0: no-break and other Unicode
// spaces. A word of nothing else is white space.
std::size_t space_at(std::string_view text) {
  if (text.starts_with("\u00A0")) return 2;
  if (text.starts_with("\u3000") || text.starts_with("\u202F") || text.starts_with("\u205F")) return 3;
  if (text.size() >= 3 && text[0] == '\xE2' && text[1] == '\x80' && static_cast<unsigned char>(text[2]) <= 0x8A) {
    return 3;  // U+2000 to U+200A
  }
  return 0;
}

bool is_blank(std::string_view word) {
  while (!word.empty()) {
    std::size_t length = space_at(word);
    if (length == 0) length = invisible_at(word);
    if (length == 0) return false;
    word.remove_prefix(length);
  }
  return true;
}

// Appends `word` to the text form without its invisible characters.
void append_visible(std::string& out, std::string_view word) {
  for (std::size_t at = 0; at < word.size();) {
    if (const std::size_t length = invisible_at(word.substr(at)); length > 0) {
      at += length;
      continue;
    }
    out += word[at++];
  }
}

// Elements of the subset in which text may stand directly.
bool holds_inline(std::string_view name) {
  return !(name == "blockquote" || name == "ul" || name == "ol" || name == "dl" || name == "table" || name == "thead" ||
           name == "tbody" || name == "tfoot" || name == "tr");
}

// The break before and after a block in the text form: a line of its own for list items and
// table rows, a tab between cells, an empty line around everything else.
enum class Break { None, Tab, Line, Paragraph };

Break break_for(std::string_view name) {
  if (name == "li" || name == "dt" || name == "dd" || name == "tr") return Break::Line;
  if (name == "td" || name == "th") return Break::Tab;
  return Break::Paragraph;
}

std::string opening_tag(std::string_view name) {
  std::string tag;
  tag.reserve(name.size() + 2);
  tag += '<';
  tag += name;
  tag += '>';
  return tag;
}

using base::is_html_space;

std::string_view first_srcset_candidate(std::string_view srcset) {
  std::size_t at = 0;
  while (at < srcset.size() && (is_html_space(srcset[at]) || srcset[at] == ',')) ++at;
  std::size_t end = at;
  while (end < srcset.size() && !is_html_space(srcset[end])) ++end;
  std::string_view url = srcset.substr(at, end - at);
  // A candidate that runs into the next one without a descriptor ends at its comma.
  while (url.ends_with(',')) url.remove_suffix(1);
  return url;
}

bool is_dimension(std::string_view value) {
  if (value.empty() || value.size() > MAX_DIMENSION_DIGITS) return false;
  for (char c : value) {
    if (!base::is_digit(c)) return false;
  }
  return true;
}

class Writer {
 public:
  Writer(const Document& document, const UrlResolver& urls, std::size_t limit)
      : document_(document), urls_(urls), limit_(limit) {
    if (const auto& page = urls.page()) {
      continued_ = "<p><a href=\"" + base::html_escape(*page) + "\">" + std::string(CONTINUED_TEXT) + "</a></p>";
    }
  }

  // `moved` walks a caption that stands beside its figure, inside the figure.
  void walk(std::uint32_t index, const MainContent& content, bool moved = false) {
    if (cut_ || content.dropped[index]) return;
    if (!moved && is_caption_beside(content, index)) return;
    const Node& node = document_.nodes[index];
    if (node.tag == Tag::Text) {
      text(document_.text(node));
      return;
    }
    Output output = output_for(node.tag);
    if (std::binary_search(content.captions.begin(), content.captions.end(), index)) {
      output = {Kind::Block, "figcaption"};
    } else if (std::binary_search(content.figures.begin(), content.figures.end(), index)) {
      output = {Kind::Block, "figure", true};
    }
    switch (output.kind) {
      case Kind::Image:
        // The copy of a lazy image for browsers without scripts: the image itself has come.
        if (in_noscript_ == 0) image(index);
        return;
      case Kind::LineBreak: line_break(); return;
      case Kind::Rule: rule(); return;
      case Kind::Unwrapped:
        if (node.tag == Tag::Noscript) ++in_noscript_;
        children(index, content);
        if (node.tag == Tag::Noscript) --in_noscript_;
        return;
      case Kind::UnwrappedBlock:
        block_boundary(Break::Paragraph);
        children(index, content);
        block_boundary(Break::Paragraph);
        return;
      case Kind::Block: {
        const Break around = break_for(output.name);
        block_boundary(around);
        open_.push_back({output.name, opening_tag(output.name), false, false, true});
        if (output.name == "pre") ++pre_;
        const bool html_only = output.html_only || is_html_only(output.name);
        if (html_only) ++html_only_;
        if (node.tag == Tag::Img) {
          image(index);  // an image that is a figure of its own, with a caption beside it
        } else {
          children(index, content);
        }
        if (output.name == "figure") {
          const auto beside = std::lower_bound(content.captions_beside.begin(), content.captions_beside.end(),
                                               std::pair{index, std::uint32_t{0}});
          if (beside != content.captions_beside.end() && beside->first == index) walk(beside->second, content, true);
        }
        if (html_only) --html_only_;
        if (output.name == "pre") --pre_;
        block_boundary(around);
        close_top();
        if (around != Break::Tab) checkpoint();
        return;
      }
      case Kind::Inline:
        open_.push_back({output.name, opening_tag(output.name), false, false, false});
        if (is_html_only(output.name)) ++html_only_;
        children(index, content);
        if (is_html_only(output.name)) --html_only_;
        close_top();
        return;
      case Kind::Link: {
        const auto href = urls_.resolve(document_.attribute(index, Attr::Href), UrlUse::Link);
        if (!href) {
          children(index, content);
          return;
        }
        open_.push_back({"a", "<a href=\"" + base::html_escape(*href) + "\">", false, false, false});
        children(index, content);
        close_top();
        return;
      }
    }
  }

  Article finish() {
    block_boundary(Break::Paragraph);
    while (!open_.empty()) close_top();
    while (!text_.empty() && is_html_space(text_.back())) text_.pop_back();
    return {std::move(html_), std::move(text_)};
  }

  // The paragraphs of plain text, one per line.
  void paragraphs(std::string_view text) {
    std::size_t at = 0;
    while (at <= text.size() && !cut_) {
      std::size_t end = text.find('\n', at);
      if (end == std::string_view::npos) end = text.size();
      block_boundary(Break::Paragraph);
      open_.push_back({"p", "<p>", false, false, true});
      this->text(text.substr(at, end - at));
      block_boundary(Break::Paragraph);
      close_top();
      checkpoint();
      at = end + 1;
    }
  }

 private:
  struct Open {
    std::string_view name;
    std::string tag;  // the opening tag as written
    bool written;
    bool implicit;  // a paragraph of our own around text that stood in a block
    bool block;
  };
  struct Checkpoint {
    std::size_t html_size = 0;
    std::size_t text_size = 0;
    std::vector<std::string_view> open;  // the written elements, outermost first
  };

  // The pairs are in document order, and a caption comes right after its figure's element, so
  // the captions are in order too.
  static bool is_caption_beside(const MainContent& content, std::uint32_t index) {
    const auto found = std::lower_bound(
        content.captions_beside.begin(), content.captions_beside.end(), index,
        [](const std::pair<std::uint32_t, std::uint32_t>& pair, std::uint32_t node) { return pair.second < node; });
    return found != content.captions_beside.end() && found->second == index;
  }

  void children(std::uint32_t index, const MainContent& content) {
    for (std::uint32_t child = document_.nodes[index].first_child; child != NO_NODE && !cut_;
         child = document_.nodes[child].next) {
      walk(child, content);
    }
  }

  // Writes the elements still pending, with a paragraph of our own where inline content would
  // otherwise stand in a block that cannot hold it.
  void flush(bool inline_content) {
    // The space between words goes before the elements that open at the second.
    if (pending_space_ && block_has_content_ && inline_content) html_ += ' ';
    std::string_view context;
    bool has_context = false;
    for (std::size_t i = 0; i < open_.size(); ++i) {
      if (!open_[i].written) {
        if (!open_[i].block && !(has_context && holds_inline(context))) {
          open_.insert(open_.begin() + static_cast<std::ptrdiff_t>(i), Open{"p", "<p>", false, true, true});
        }
        html_ += open_[i].tag;
        open_[i].written = true;
        if (open_[i].block) block_has_content_ = false;
      }
      context = open_[i].name;
      has_context = true;
    }
    if (inline_content && !(has_context && holds_inline(context))) {
      open_.push_back({"p", "<p>", true, true, true});
      html_ += "<p>";
      block_has_content_ = false;
    }
  }

  void close_top() {
    if (open_.empty()) return;  // after a cut
    Open top = std::move(open_.back());
    open_.pop_back();
    if (top.written) {
      html_ += "</";
      html_ += top.name;
      html_ += '>';
    }
    check_size();
  }

  // A block starts or ends here: our own paragraph ends, and the elements inside it wait to
  // be written again if more of their text comes.
  void block_boundary(Break level) {
    request_break(level);
    pending_space_ = false;
    // A line break at the start of a block breaks nothing.
    block_has_content_ = false;
    for (std::size_t i = 0; i < open_.size(); ++i) {
      if (!open_[i].implicit) continue;
      for (std::size_t j = open_.size(); j-- > i;) {
        if (open_[j].written) {
          html_ += "</";
          html_ += open_[j].name;
          html_ += '>';
          open_[j].written = false;
        }
      }
      open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(i));
      check_size();
      checkpoint();
      break;
    }
  }

  void request_break(Break level) {
    if (level > break_) break_ = level;
  }

  // Before visible text in the text form: the break or space asked for since the last text.
  void separate_text() {
    if (!text_.empty()) {
      switch (break_) {
        case Break::Paragraph: text_ += "\n\n"; break;
        case Break::Line: text_ += '\n'; break;
        case Break::Tab: text_ += '\t'; break;
        case Break::None:
          if (pending_space_) text_ += ' ';
          break;
      }
    }
    break_ = Break::None;
    pending_space_ = false;
  }

  void text(std::string_view text) {
    if (pre_ > 0) {
      if (text.empty()) return;
      flush(true);
      html_ += base::html_escape(text);
      if (html_only_ == 0) {
        separate_text();
        append_visible(text_, text);
      }
      block_has_content_ = true;
      check_size();
      return;
    }
    std::size_t at = 0;
    while (at < text.size() && !cut_) {
      if (is_html_space(text[at])) {
        pending_space_ = true;
        ++at;
        continue;
      }
      std::size_t end = at;
      while (end < text.size() && !is_html_space(text[end])) ++end;
      const std::string_view word = text.substr(at, end - at);
      if (is_blank(word)) {
        pending_space_ = true;
        at = end;
        continue;
      }
      flush(true);
      html_ += base::html_escape(word);
      if (html_only_ == 0) {
        separate_text();
        append_visible(text_, word);
      } else {
        pending_space_ = false;
      }
      block_has_content_ = true;
      at = end;
      check_size();
    }
  }

  void image(std::uint32_t index) {
    std::optional<std::string> src;
    for (const std::string_view candidate :
         {document_.attribute(index, Attr::DataSrc), document_.attribute(index, Attr::DataLazySrc),
          document_.attribute(index, Attr::DataOriginal),
          first_srcset_candidate(document_.attribute(index, Attr::DataSrcset)), document_.attribute(index, Attr::Src),
          first_srcset_candidate(document_.attribute(index, Attr::Srcset))}) {
      if (candidate.empty()) continue;
      src = urls_.resolve(candidate, UrlUse::Image);
      if (src) break;
    }
    if (!src) return;
    flush(true);
    pending_space_ = false;
    html_ += "<img src=\"" + base::html_escape(*src) + '"';
    if (const std::string_view alt = document_.attribute(index, Attr::Alt); !alt.empty()) {
      html_ += " alt=\"" + base::html_escape(alt) + '"';
    }
    for (const auto& [attr, name] : {std::pair{Attr::Width, " width=\""}, std::pair{Attr::Height, " height=\""}}) {
      const std::string_view value = document_.attribute(index, attr);
      if (is_dimension(value)) {
        html_ += name;
        html_ += value;
        html_ += '"';
      }
    }
    html_ += '>';
    block_has_content_ = true;
    check_size();
  }

  void line_break() {
    if (!block_has_content_) return;
    flush(true);
    html_ += "<br>";
    request_break(Break::Line);
    pending_space_ = false;
    check_size();
  }

  void rule() {
    block_boundary(Break::Paragraph);
    flush(false);
    html_ += "<hr>";
    check_size();
    checkpoint();
  }

  std::size_t closing_size(const std::vector<Open>& open) const {
    std::size_t size = 0;
    for (const Open& element : open) {
      if (element.written) size += element.name.size() + 3;
    }
    return size;
  }

  void checkpoint() {
    if (cut_) return;
    last_.html_size = html_.size();
    last_.text_size = text_.size();
    last_.open.clear();
    for (const Open& element : open_) {
      if (element.written) last_.open.push_back(element.name);
    }
  }

  // Past the limit, the content goes back to its last whole block, closes what was open
  // there, and ends in the link to the page.
  void check_size() {
    if (cut_ || html_.size() + closing_size(open_) + continued_.size() <= limit_) return;
    cut_ = true;
    html_.resize(last_.html_size);
    text_.resize(last_.text_size);
    for (std::size_t i = last_.open.size(); i-- > 0;) {
      html_ += "</";
      html_ += last_.open[i];
      html_ += '>';
    }
    html_ += continued_;
    open_.clear();
  }

  const Document& document_;
  const UrlResolver& urls_;
  const std::size_t limit_;
  std::string continued_;
  std::string html_;
  std::string text_;
  std::vector<Open> open_;
  Checkpoint last_;
  Break break_ = Break::None;
  bool pending_space_ = false;
  bool block_has_content_ = false;
  int pre_ = 0;
  int in_noscript_ = 0;
  int html_only_ = 0;  // inside an element whose text the text form leaves out
  bool cut_ = false;
};

}  // namespace

bool is_allowed_element(std::string_view name) {
  for (std::string_view allowed : ALLOWED_ELEMENTS) {
    if (allowed == name) return true;
  }
  return false;
}

bool is_allowed_attribute(std::string_view element, std::string_view attribute) {
  if (element == "a") return attribute == "href";
  if (element == "img")
    return attribute == "src" || attribute == "alt" || attribute == "width" || attribute == "height";
  return false;
}

Article write_content(const Document& document, const MainContent& content, const UrlResolver& urls,
                      std::size_t size_limit) {
  Writer writer(document, urls, size_limit);
  writer.walk(content.root, content);
  return writer.finish();
}

Article write_paragraphs(std::string_view text, const UrlResolver& urls, std::size_t size_limit) {
  static const Document no_document;
  Writer writer(no_document, urls, size_limit);
  writer.paragraphs(text);
  return writer.finish();
}

}  // namespace stowlet::article
