#include "webpage/internal/metadata.hpp"

#include <array>
#include <cstdio>

#include "html/decode.hpp"
#include "base/log.hpp"
#include "webpage/internal/log_target.hpp"
#include "base/utf8.hpp"
#include "html/html_tokenizer.hpp"

namespace stowlet::webpage {

namespace {

// A quoted, escaped form of page bytes for the trace log: valid UTF-8 stays as it is apart
// from quotes, backslashes and control characters; other bytes are shown as \xHH.
void append_quoted(std::string& out, std::string_view bytes) {
  out += '"';
  const bool valid = base::is_valid_utf8(bytes);
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && !valid)) {
      std::array<char, 5> hex{};
      std::snprintf(hex.data(), hex.size(), "\\x%02x", byte);
      out += hex.data();
    } else {
      out += c;
    }
  }
  out += '"';
}

// For example: StartTag { name: "meta", self_closing: false, attributes: {"charset": "utf-8"} }
std::string render_tag(const html::StartTag& tag) {
  std::string out = "StartTag { name: ";
  append_quoted(out, tag.name);
  out += tag.self_closing ? ", self_closing: true, attributes: {" : ", self_closing: false, attributes: {";
  bool first = true;
  for (const html::Attribute& attribute : tag.attributes) {
    if (!first) out += ", ";
    first = false;
    append_quoted(out, attribute.name);
    out += ": ";
    append_quoted(out, attribute.value);
  }
  out += "} }";
  return out;
}

}  // namespace

// The working state of one extraction, fed by the tokenizer. It asks only for what it uses: the
// attributes of <meta> tags and the character data inside <title> until the title text is
// full; comments, doctypes, parse errors and all other text are tokenized but never built.
struct MetadataExtractor::State final : html::TokenSink {
  State(std::size_t limit, std::string_view type)
      : tokenizer(*this, limit), text_limit(limit), decoder(type, html::BadUtf8::Keep) {
    interest_.text = false;
    interest_.comments = false;
    interest_.doctypes = false;
    interest_.parse_errors = false;
  }

  void start_tag(const html::StartTag& tag) override {
    if (tag.name == "title") {
      in_title = true;
      interest_.text = !title_full;
    } else if (tag.name == "meta") {
      meta(tag);
    }
  }

  void end_tag(std::string_view name) override {
    if (name == "title") in_title = interest_.text = false;
  }

  // The texts of all <title> elements, joined, keep their first text_limit bytes; a character
  // that would cross the limit is dropped with everything after it. A token that is not valid
  // UTF-8 is dropped whole; one cut by the tokenizer is judged by what it kept.
  void characters(std::string_view data) override {
    if (!in_title || title_full || !base::is_valid_utf8(data)) return;
    const std::size_t room = text_limit - title_text.size();
    if (data.size() > room) {
      data = base::whole_utf8_prefix(data.substr(0, room));
      title_full = true;
    }
    title_text.append(data);
    if (tokenizer.text_truncated()) title_full = true;
    if (title_full) interest_.text = false;
  }

  void comment(std::string_view) override {}
  void doctype(const html::Doctype&) override {}
  void parse_error(html::ParseError) override {}
  void end_of_input() override {}

  bool wants_attributes(std::string_view tag_name) override { return tag_name == "meta"; }

  void meta(const html::StartTag& tag) {
    STOWLET_TRACE(LOG_TARGET, "Tag {}", render_tag(tag));
    const auto content = tag.attribute("content");
    if (!content || !base::is_valid_utf8(*content)) {
      STOWLET_TRACE(LOG_TARGET, "content missing or invalid");
      return;
    }
    const std::string_view candidate = base::trim_unicode_white_space(*content);
    if (const auto property = tag.attribute("property")) {
      if (*property == "og:title") {
        replace_if_longer(page.title, candidate);
      } else if (*property == "og:description") {
        replace_if_longer(page.description, candidate);
      }
    } else if (const auto name = tag.attribute("name")) {
      if (*name == "description") {
        replace_if_longer(page.description, candidate);
      } else if (*name == "author") {
        replace_if_longer(page.author, candidate);
      }
    }
  }

  void feed(std::string_view bytes) { decoder.feed(bytes, to_tokenizer); }

  WebPage finish() {
    decoder.finish(to_tokenizer);
    tokenizer.finish();
    if (!page.title && !base::trim_unicode_white_space(title_text).empty()) {
      page.title = std::move(title_text);
    }
    page.encoding_guessed = decoder.encoding()->guessed;
    return std::move(page);
  }

  html::HtmlTokenizer tokenizer;
  const std::size_t text_limit;
  WebPage page;
  std::string title_text;
  bool in_title = false;
  bool title_full = false;  // the rest of the title text is discarded
  // UTF-8 reaches the tokenizer as it came: a text that is not valid UTF-8 is judged and
  // dropped as a whole above.
  html::PageDecoder decoder;
  const html::PageDecoder::Sink to_tokenizer = [this](std::string_view utf8) { tokenizer.feed(utf8); };
};

MetadataExtractor::MetadataExtractor(std::size_t text_limit, std::string_view content_type)
    : state_(std::make_unique<State>(text_limit, content_type)) {}
MetadataExtractor::~MetadataExtractor() = default;
MetadataExtractor::MetadataExtractor(MetadataExtractor&&) noexcept = default;
MetadataExtractor& MetadataExtractor::operator=(MetadataExtractor&&) noexcept = default;

void MetadataExtractor::feed(std::string_view bytes) { state_->feed(bytes); }

WebPage MetadataExtractor::finish() { return state_->finish(); }

std::expected<WebPage, WebPageError> extract_metadata(const BodyRead& read) {
  MetadataExtractor extractor;
  std::array<char, EXTRACT_BUFFER_SIZE> buffer;
  for (;;) {
    auto count = read(buffer);
    if (!count) return std::unexpected(WebPageError::io(std::move(count.error())));
    if (*count == 0) break;
    extractor.feed(std::string_view(buffer.data(), std::min(*count, buffer.size())));
  }
  return extractor.finish();
}

}  // namespace stowlet::webpage
