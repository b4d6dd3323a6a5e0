/*
 * Turns a Document into Atom XML text and appends it to a string. Control runs down from write_all
 * through the feed's metadata, entries and extensions, and the writers share one Out that holds a
 * position inside the target string. Text and attribute values are escaped on the way, while xhtml
 * markup is copied as it stands. While writing goes on the string is longer than the document, so
 * the result is valid only after finish.
 */
#include "feed/internal/atom_writer.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/markup.hpp"

namespace stowlet::feed::atom {
namespace {

// Collects the many small pieces of the document straight in the target string's own storage,
// grown STRING_STEP bytes at a time and cut to what was written at the end, so that each piece
// is copied once and most copies check nothing but the room left.
class Out {
 public:
  // Starting from an empty string, a document of 70,000 bytes grows the string to 65,536 and then
  // to 131,072 bytes, and finish cuts it to 70,000.
  static constexpr std::size_t STRING_STEP = 64 * 1024;

  // Appends to `target`.
  explicit Out(std::string& target) : target_(&target) { at_ = end_ = target.data() + target.size(); }

  // Cuts the string to the bytes written; call once, at the end.
  void finish() { target_->resize(static_cast<std::size_t>(at_ - target_->data())); }

  // Most pieces are a few bytes long and fit in the room left. This part is small enough to be
  // inlined, so that copying a constant piece takes a move or two instead of a call.
  void raw(std::string_view bytes) {
    if (bytes.size() <= static_cast<std::size_t>(end_ - at_)) [[likely]] {
      std::memcpy(at_, bytes.data(), bytes.size());
      at_ += bytes.size();
      return;
    }
    raw_growing(bytes);
  }

  // The five predefined XML entities and nothing else, in text and attribute values alike.
  void escaped(std::string_view text) {
    // run marks the first byte not yet written. For "a<b" the loop copies "a", writes the entity
    // for "<" and moves run to "b", which the copy after the loop writes. Text without markup
    // characters skips the loop and goes out in one piece.
    const char* run = text.data();
    const char* const end = run + text.size();
    for (const char* at = base::find_markup_character(run, end); at != end;
         at = base::find_markup_character(run, end)) {
      raw(std::string_view(run, static_cast<std::size_t>(at - run)));
      raw(base::markup_entity(*at));
      run = at + 1;
    }
    raw(std::string_view(run, static_cast<std::size_t>(end - run)));
  }

  // Leaves the start tag unfinished so that attributes can follow; close or close_empty must come
  // before any content. Names are written unescaped.
  void open(std::string_view name) {
    raw("<");
    raw(name);
  }
  void attribute(std::string_view name, std::string_view value) {
    raw(" ");
    raw(name);
    raw("=\"");
    escaped(value);
    raw("\"");
  }
  // Takes any type that tests as a bool and dereferences to text. An empty optional leaves the
  // attribute out, but a present empty string is still written as "".
  template <typename Optional>
  void optional_attribute(std::string_view name, const Optional& value) {
    if (value) attribute(name, *value);
  }
  void close() { raw(">"); }
  void close_empty() { raw("/>"); }
  void end(std::string_view name) {
    raw("</");
    raw(name);
    raw(">");
  }

  void simple(std::string_view name, std::string_view text) {
    open(name);
    close();
    escaped(text);
    end(name);
  }
  template <typename Optional>
  void optional_simple(std::string_view name, const Optional& text) {
    if (text) simple(name, *text);
  }

  // The buffer is a member so that its storage is reused from date to date. It has to be cleared
  // first because the formatter appends.
  void date(std::string_view name, const base::DateTime& value) {
    date_buffer_.clear();
    base::append_rfc3339(date_buffer_, value);
    open(name);
    close();
    raw(date_buffer_);
    end(name);
  }

 private:
  // Fills the room left before growing, so a piece may be split: with 10 bytes of room, a piece of
  // 25 is copied as 10, then 15 after grow. The loop also serves pieces longer than one step.
  [[gnu::noinline]] void raw_growing(std::string_view bytes) {
    while (!bytes.empty()) {
      if (at_ == end_) grow();
      const std::size_t count = std::min(bytes.size(), static_cast<std::size_t>(end_ - at_));
      std::memcpy(at_, bytes.data(), count);
      at_ += count;
      bytes.remove_prefix(count);
    }
  }

  // The new bytes are written before they are ever read, so they need no initial value.
  void grow() {
    // Taken as an offset before the resize, which may move the storage and leave at_ and end_
    // dangling; both are set anew afterwards.
    const std::size_t used = static_cast<std::size_t>(at_ - target_->data());
    target_->resize_and_overwrite(used + STRING_STEP, [](char*, std::size_t size) { return size; });
    at_ = target_->data() + used;
    end_ = target_->data() + target_->size();
  }

  // Borrowed, not owned. Nothing else may change the string until finish, since that could
  // invalidate the two pointers below.
  std::string* target_;
  // The next byte to write; it never passes end_, the end of the string's current size. Bytes
  // between the two are filler.
  char* at_ = nullptr;
  char* end_ = nullptr;
  std::string date_buffer_;
};

void write_text(Out& out, std::string_view name, const Text& text) {
  out.open(name);
  out.optional_attribute("xml:base", text.base);
  out.optional_attribute("xml:lang", text.lang);
  switch (text.type) {
    case TextType::Text: break;
    case TextType::Html: out.attribute("type", "html"); break;
    case TextType::Xhtml: out.attribute("type", "xhtml"); break;
  }
  out.close();
  // The reader stores xhtml as markup, so escaping it here would turn its tags into visible text.
  // Such a value must already be well-formed.
  if (text.type == TextType::Xhtml) {
    out.raw(text.value);
  } else {
    out.escaped(text.value);
  }
  out.end(name);
}

// Inside, *text is a plain Text, for which overload resolution prefers the non-template function
// above, so this does not call itself.
template <typename Optional>
void write_text(Out& out, std::string_view name, const Optional& text) {
  if (text) write_text(out, name, *text);
}

void write_persons(Out& out, std::string_view name, const std::vector<Person>& persons) {
  for (const Person& person : persons) {
    out.open(name);
    out.close();
    out.simple("name", person.name);
    out.optional_simple("email", person.email);
    out.optional_simple("uri", person.uri);
    out.end(name);
  }
}

void write_categories(Out& out, const std::vector<Category>& categories) {
  for (const Category& category : categories) {
    out.open("category");
    out.attribute("term", category.term);
    out.optional_attribute("scheme", category.scheme);
    out.optional_attribute("label", category.label);
    out.close_empty();
  }
}

void write_links(Out& out, const std::vector<Link>& links) {
  for (const Link& link : links) {
    out.open("link");
    out.attribute("href", link.href);
    out.attribute("rel", link.rel);
    out.optional_attribute("hreflang", link.hreflang);
    out.optional_attribute("type", link.type);
    out.optional_attribute("title", link.title);
    out.optional_attribute("length", link.length);
    out.close_empty();
  }
}

void write_generator(Out& out, const std::optional<Generator>& generator) {
  if (!generator) return;
  out.open("generator");
  out.optional_attribute("uri", generator->uri);
  out.optional_attribute("version", generator->version);
  out.close();
  out.escaped(generator->value);
  out.end("generator");
}

void write_content(Out& out, const OptionalBox<Content>& content) {
  if (!content) return;
  out.open("content");
  out.optional_attribute("xml:base", content->base);
  out.optional_attribute("xml:lang", content->lang);
  out.optional_attribute("type", content->type);
  out.optional_attribute("src", content->src);
  out.close();
  if (content->value) {
    // An absent type compares unequal to "xhtml" and so takes the escaped path, the same test by
    // which the reader chooses how to collect the value.
    if (content->type == "xhtml") {
      out.raw(*content->value);
    } else {
      out.escaped(*content->value);
    }
  }
  out.end("content");
}

// Recurses once per nesting level; documents from the reader have at most MAX_EXTENSION_DEPTH
// levels.
void write_extension(Out& out, const Extension& extension) {
  out.open(extension.name);
  for (const Attribute& attribute : extension.attributes) {
    out.attribute(attribute.name, attribute.value);
  }
  // A value that is present but empty does not count as missing: it gives a start and an end tag
  // instead of the short form.
  if (!extension.value && extension.children.empty()) {
    out.close_empty();
    return;
  }
  out.close();
  if (extension.value) out.escaped(*extension.value);
  // Children are grouped by name, so siblings read as x:b, x:a, x:b come out with both x:b
  // elements together. The tag comes from the child's own name, not from the map key.
  for (const auto& [name, children] : extension.children) {
    for (const Extension& child : children) write_extension(out, child);
  }
  out.end(extension.name);
}

void write_extensions(Out& out, const ExtensionMap& extensions) {
  // Both keys serve only for grouping; the reader stores the qualified name, prefix included, in
  // each element.
  for (const auto& [prefix, by_name] : extensions) {
    for (const auto& [name, elements] : by_name) {
      for (const Extension& element : elements) write_extension(out, element);
    }
  }
}

// The feed's metadata elements, in the order RFC 4287 lists them; a source repeats them.
void write_metadata(Out& out, const Metadata& metadata) {
  write_text(out, "title", metadata.title);
  out.simple("id", metadata.id);
  out.date("updated", metadata.updated);
  write_persons(out, "author", metadata.authors);
  write_categories(out, metadata.categories);
  write_persons(out, "contributor", metadata.contributors);
  write_generator(out, metadata.generator);
  out.optional_simple("icon", metadata.icon);
  write_links(out, metadata.links);
  out.optional_simple("logo", metadata.logo);
  write_text(out, "rights", metadata.rights);
  write_text(out, "subtitle", metadata.subtitle);
}

void write_source(Out& out, const OptionalBox<Source>& source) {
  if (!source) return;
  out.open("source");
  out.close();
  write_metadata(out, *source);
  out.end("source");
}

void write_entry(Out& out, const Entry& entry) {
  out.open("entry");
  out.close();
  write_text(out, "title", entry.title);
  out.simple("id", entry.id);
  out.date("updated", entry.updated);
  write_persons(out, "author", entry.authors);
  write_categories(out, entry.categories);
  write_persons(out, "contributor", entry.contributors);
  write_links(out, entry.links);
  if (entry.published) out.date("published", *entry.published);
  write_text(out, "rights", entry.rights);
  write_source(out, entry.source);
  write_text(out, "summary", entry.summary);
  write_content(out, entry.content);
  write_extensions(out, entry.extensions);
  out.end("entry");
}

void write_all(Out& out, const Document& document) {
  out.raw("<?xml version=\"1.0\"?>\n");
  out.open("feed");
  out.attribute("xmlns", ATOM_NAMESPACE);
  for (const auto& [prefix, uri] : document.namespaces) {
    // The reader strips "xmlns:" from the key, so "xmlns:media" is kept as "media" and gets its
    // prefix back here. It does not store a plain xmlns, so the one written above is not repeated.
    out.attribute("xmlns:" + prefix, uri);
  }
  out.optional_attribute("xml:base", document.base);
  out.optional_attribute("xml:lang", document.lang);
  out.close();

  write_metadata(out, document);
  for (const Entry& entry : document.entries) write_entry(out, entry);
  write_extensions(out, document.extensions);
  out.end("feed");
}

}  // namespace

// Whatever target already holds stays in front of the document.
void append_document(const Document& document, std::string& target) {
  Out out(target);
  write_all(out, document);
  out.finish();
}

std::string write_document(const Document& document) {
  std::string bytes;
  append_document(document, bytes);
  return bytes;
}

}  // namespace stowlet::feed::atom
