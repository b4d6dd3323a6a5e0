#include "feed/internal/atom_reader.hpp"

#include <expat.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace stowlet::feed::atom {
namespace {

constexpr std::string_view ENTITY_DECLARATION = "entity declarations are not supported";
constexpr std::string_view TOO_DEEP = "extension elements are nested too deeply";

// The errors expat reports at the end of the input for input that stopped too early: before
// the root element, inside an element, a tag, a reference, a CDATA section or a character.
bool ends_early(XML_Error code) {
  return code == XML_ERROR_NO_ELEMENTS || code == XML_ERROR_UNCLOSED_TOKEN || code == XML_ERROR_PARTIAL_CHAR ||
         code == XML_ERROR_UNCLOSED_CDATA_SECTION;
}

// The element names the reader knows. Elements start by the ten thousand in a large feed, so a
// name is looked up once, by its first letter and then against the few names with that letter,
// instead of being compared with every known name in turn.
enum class Tag {
  Other,
  Author,
  Category,
  Content,
  Contributor,
  Email,
  Entry,
  Generator,
  Icon,
  Id,
  Link,
  Logo,
  Name,
  Published,
  Rights,
  Source,
  Subtitle,
  Summary,
  Title,
  Updated,
  Uri,
};

// Whether the NUL-terminated `name` is exactly `known`. The comparison runs up to and including
// the terminator of `known` and stops at the first difference, so it never reads past the end
// of a shorter `name`, and no length has to be measured first.
template <std::size_t N>
bool is_name(const char* name, const char (&known)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    if (name[i] != known[i]) return false;
  }
  return true;
}

Tag classify(const char* name) {
  switch (name[0]) {
    case 'a':
      if (is_name(name, "author")) return Tag::Author;
      break;
    case 'c':
      if (is_name(name, "category")) return Tag::Category;
      if (is_name(name, "content")) return Tag::Content;
      if (is_name(name, "contributor")) return Tag::Contributor;
      break;
    case 'e':
      if (is_name(name, "entry")) return Tag::Entry;
      if (is_name(name, "email")) return Tag::Email;
      break;
    case 'g':
      if (is_name(name, "generator")) return Tag::Generator;
      break;
    case 'i':
      if (is_name(name, "id")) return Tag::Id;
      if (is_name(name, "icon")) return Tag::Icon;
      break;
    case 'l':
      if (is_name(name, "link")) return Tag::Link;
      if (is_name(name, "logo")) return Tag::Logo;
      break;
    case 'n':
      if (is_name(name, "name")) return Tag::Name;
      break;
    case 'p':
      if (is_name(name, "published")) return Tag::Published;
      break;
    case 'r':
      if (is_name(name, "rights")) return Tag::Rights;
      break;
    case 's':
      if (is_name(name, "summary")) return Tag::Summary;
      if (is_name(name, "source")) return Tag::Source;
      if (is_name(name, "subtitle")) return Tag::Subtitle;
      break;
    case 't':
      if (is_name(name, "title")) return Tag::Title;
      break;
    case 'u':
      if (is_name(name, "updated")) return Tag::Updated;
      if (is_name(name, "uri")) return Tag::Uri;
      break;
    default: break;
  }
  return Tag::Other;
}

bool is_prefixed(std::string_view name) {
  const auto colon = name.find(':');
  return colon != std::string_view::npos && colon > 0;
}

struct ParserDeleter {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};
using ParserPtr = std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserDeleter>;

// Attribute list of a start tag: name, value, name, value, ..., null.
class Attributes {
 public:
  explicit Attributes(const XML_Char** list) : list_(list) {}
  template <typename Function>
  void each(Function&& function) const {
    for (const XML_Char** at = list_; *at != nullptr; at += 2) {
      function(std::string_view(at[0]), at[1]);
    }
  }
  [[nodiscard]] std::optional<std::string> get(std::string_view name) const {
    for (const XML_Char** at = list_; *at != nullptr; at += 2) {
      if (name == at[0]) return std::string(at[1]);
    }
    return std::nullopt;
  }

 private:
  const XML_Char** list_;
};

class Reader {
 public:
  Reader() : parser_(XML_ParserCreate(nullptr)) { stack_.reserve(16); }

  std::expected<Document, ReadError> run(std::string_view bytes, std::size_t first_piece) {
    XML_Parser parser = parser_.get();
    if (parser == nullptr) return std::unexpected(ReadError{XML_ErrorString(XML_ERROR_NO_MEMORY)});
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, &Reader::on_start, &Reader::on_end);
    XML_SetCharacterDataHandler(parser, &Reader::on_text);
    // Everything without a handler of its own (comments, processing instructions, CDATA
    // delimiters) reaches the default handler, which keeps it only inside xhtml markup.
    // The Expand form leaves the expansion of the predefined entities in place.
    XML_SetDefaultHandlerExpand(parser, &Reader::on_default);
    XML_SetEntityDeclHandler(parser, &Reader::on_entity_declaration);
    XML_SetSkippedEntityHandler(parser, &Reader::on_skipped_entity);
    // No external entity handler is installed and parameter entities are never parsed, so no
    // DTD or entity outside the file is ever loaded.
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);

    // expat 2.5 scans a token that a piece leaves unfinished again from its start with every
    // further piece, so pieces of a fixed size make a long token (a huge name or attribute)
    // quadratic. Each piece here is as large as all before it together: a token is scanned
    // again at most about as often as the input doubles, and every byte a bounded number of
    // times, so the whole read is linear in the size of the input.
    std::size_t piece = std::clamp<std::size_t>(first_piece, 1, MAX_PIECE);
    std::size_t at = 0;
    for (;;) {
      const std::size_t count = std::min(piece, bytes.size() - at);
      const bool final = at + count == bytes.size();
      const XML_Status status =
          XML_Parse(parser, bytes.data() + at, static_cast<int>(count), final ? XML_TRUE : XML_FALSE);
      at += count;
      if (error_) return std::unexpected(ReadError{std::move(*error_)});
      if (done_) return std::move(document_);
      if (status != XML_STATUS_OK) {
        const XML_Error code = XML_GetErrorCode(parser);
        if (final && ends_early(code)) {
          return std::unexpected(ReadError{std::string(UNEXPECTED_END)});
        }
        return std::unexpected(ReadError{xml_message(code)});
      }
      if (final) return std::unexpected(ReadError{std::string(UNEXPECTED_END)});
      piece = std::min(at, MAX_PIECE);
    }
  }

 private:
  enum class Kind {
    Feed,
    Entry,
    Source,
    Person,
    String,          // character data into a string
    OptionalString,  // character data into an optional string, set when there is any
    Date,            // character data parsed as an RFC 3339 date-time
    Raw,             // xhtml markup into a string
    OptionalRaw,     // xhtml markup into an optional string
    RawChild,        // an element inside xhtml markup
    Extension,
    Skip,  // an element ignored with all its content
  };
  struct Frame {
    Kind kind;
    void* target = nullptr;
  };

  // --- expat callbacks -------------------------------------------------------------------

  static void on_start(void* self, const XML_Char* name, const XML_Char** attributes) {
    static_cast<Reader*>(self)->start(name, Attributes(attributes));
  }
  static void on_end(void* self, const XML_Char* /*name*/) { static_cast<Reader*>(self)->end(); }
  static void on_text(void* self, const XML_Char* text, int length) {
    static_cast<Reader*>(self)->text(std::string_view(text, static_cast<std::size_t>(length)));
  }
  static void on_default(void* self, const XML_Char* text, int length) {
    static_cast<Reader*>(self)->markup(std::string_view(text, static_cast<std::size_t>(length)));
  }
  static void on_entity_declaration(void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                    const XML_Char*, const XML_Char*, const XML_Char*) {
    static_cast<Reader*>(self)->fail(std::string(ENTITY_DECLARATION));
  }
  static void on_skipped_entity(void* self, const XML_Char*, int /*is_parameter_entity*/) {
    // Only reached for a reference to an entity that is not declared in the document (expat
    // lets it pass when the document names an external DTD, which is never read).
    auto* reader = static_cast<Reader*>(self);
    reader->fail(reader->xml_message(XML_ERROR_UNDEFINED_ENTITY));
  }

  // --- state -----------------------------------------------------------------------------

  [[nodiscard]] bool stopped() const { return done_ || error_.has_value(); }

  void fail(std::string message) {
    if (stopped()) return;
    error_ = std::move(message);
    XML_StopParser(parser_.get(), XML_FALSE);
  }

  [[nodiscard]] std::string xml_message(XML_Error code) const {
    XML_Parser parser = parser_.get();
    return fmt::format("{} at line {}, column {}", XML_ErrorString(code), XML_GetCurrentLineNumber(parser),
                       XML_GetCurrentColumnNumber(parser) + 1);
  }

  void push(Kind kind, void* target = nullptr) {
    stack_.push_back({kind, target});
    switch (kind) {
      case Kind::String:
      case Kind::OptionalString:
      case Kind::Date:
      case Kind::Raw:
      case Kind::OptionalRaw:
      case Kind::Extension:
        text_.clear();
        text_seen_ = false;
        break;
      default: break;
    }
  }

  // --- events ----------------------------------------------------------------------------

  // `name` is expat's NUL-terminated qualified name.
  void start(const char* name, Attributes attributes) {
    if (stopped()) return;
    if (stack_.empty()) {
      if (!is_name(name, "feed")) return fail(std::string(NOT_A_FEED));
      start_feed(attributes);
      return;
    }
    Frame& top = stack_.back();
    switch (top.kind) {
      case Kind::Feed: return start_feed_child(name, attributes);
      case Kind::Entry: return start_entry_child(*static_cast<Entry*>(top.target), name, attributes);
      case Kind::Source:
        if (!start_metadata(*static_cast<Source*>(top.target), classify(name), attributes)) {
          push(Kind::Skip);
        }
        return;
      case Kind::Person: return start_person_child(*static_cast<Person*>(top.target), name);
      case Kind::Raw:
      case Kind::OptionalRaw:
      case Kind::RawChild:
        XML_DefaultCurrent(parser_.get());
        push(Kind::RawChild);
        return;
      case Kind::Extension: {
        auto& parent = *static_cast<atom::Extension*>(top.target);
        auto& siblings = parent.children[std::string(name)];
        siblings.emplace_back();
        start_extension(siblings.back(), name, attributes);
        return;
      }
      case Kind::String:
      case Kind::OptionalString:
      case Kind::Date:
      case Kind::Skip: push(Kind::Skip); return;
    }
  }

  void end() {
    if (stopped() || stack_.empty()) return;
    const Frame frame = stack_.back();
    stack_.pop_back();
    switch (frame.kind) {
      case Kind::Feed:
        // The document is complete; whatever follows the end tag is not read.
        done_ = true;
        XML_StopParser(parser_.get(), XML_FALSE);
        return;
      case Kind::String:
      case Kind::Raw: *static_cast<std::string*>(frame.target) = text_; return;
      case Kind::OptionalString:
      case Kind::OptionalRaw:
        if (text_seen_) *static_cast<std::optional<std::string>*>(frame.target) = text_;
        return;
      case Kind::Date: {
        auto parsed = base::parse_rfc3339(text_);
        if (!parsed) return fail("timestamps must be formatted by RFC3339, rather than " + text_);
        *static_cast<base::DateTime*>(frame.target) = *parsed;
        return;
      }
      case Kind::RawChild: XML_DefaultCurrent(parser_.get()); return;
      case Kind::Extension: {
        --extension_depth_;
        auto& extension = *static_cast<atom::Extension*>(frame.target);
        if (extension.children.empty() && text_seen_) extension.value = text_;
        return;
      }
      case Kind::Entry:
      case Kind::Source:
      case Kind::Person:
      case Kind::Skip: return;
    }
  }

  void text(std::string_view data) {
    if (stopped() || stack_.empty()) return;
    switch (stack_.back().kind) {
      case Kind::String:
      case Kind::OptionalString:
      case Kind::Date:
      case Kind::Extension:
        text_.append(data);
        text_seen_ = true;
        return;
      case Kind::Raw:
      case Kind::OptionalRaw:
      case Kind::RawChild:
        // The markup as written: references stay references, CDATA stays CDATA.
        XML_DefaultCurrent(parser_.get());
        return;
      default: return;
    }
  }

  void markup(std::string_view data) {
    if (stopped() || stack_.empty()) return;
    switch (stack_.back().kind) {
      case Kind::Raw:
      case Kind::OptionalRaw:
      case Kind::RawChild:
        text_.append(data);
        text_seen_ = true;
        return;
      default: return;
    }
  }

  // --- elements --------------------------------------------------------------------------

  void start_feed(Attributes attributes) {
    attributes.each([&](std::string_view name, const char* value) {
      if (name == "xml:base") {
        document_.base = value;
      } else if (name == "xml:lang") {
        document_.lang = value;
      } else if (name.starts_with("xmlns:")) {
        document_.namespaces[std::string(name.substr(6))] = value;
      }
    });
    push(Kind::Feed);
  }

  void start_feed_child(const char* name, Attributes attributes) {
    const Tag tag = classify(name);
    if (start_metadata(document_, tag, attributes)) return;
    if (tag == Tag::Entry) {
      push(Kind::Entry, &document_.entries.emplace_back());
    } else if (is_prefixed(name)) {
      start_extension(document_.extensions, name, attributes);
    } else {
      push(Kind::Skip);
    }
  }

  // The children a feed and a source have in common. False when `tag` is none of them.
  bool start_metadata(Metadata& owner, Tag tag, Attributes attributes) {
    switch (tag) {
      case Tag::Title: start_text(owner.title, attributes); return true;
      case Tag::Id: push(Kind::String, &owner.id); return true;
      case Tag::Updated: push(Kind::Date, &owner.updated); return true;
      case Tag::Author: start_person(owner.authors); return true;
      case Tag::Category: start_category(owner.categories, attributes); return true;
      case Tag::Contributor: start_person(owner.contributors); return true;
      case Tag::Generator:
        owner.generator = Generator{{}, attributes.get("uri"), attributes.get("version")};
        push(Kind::String, &owner.generator->value);
        return true;
      case Tag::Icon: push(Kind::String, &owner.icon.emplace()); return true;
      case Tag::Link: start_link(owner.links, attributes); return true;
      case Tag::Logo: push(Kind::String, &owner.logo.emplace()); return true;
      case Tag::Rights: start_text(owner.rights.emplace(), attributes); return true;
      case Tag::Subtitle: start_text(owner.subtitle.emplace(), attributes); return true;
      case Tag::Other:
      case Tag::Content:
      case Tag::Email:
      case Tag::Entry:
      case Tag::Name:
      case Tag::Published:
      case Tag::Source:
      case Tag::Summary:
      case Tag::Uri: return false;
    }
    return false;
  }

  void start_entry_child(Entry& entry, const char* name, Attributes attributes) {
    switch (classify(name)) {
      case Tag::Title: return start_text(entry.title, attributes);
      case Tag::Id: return push(Kind::String, &entry.id);
      case Tag::Updated: return push(Kind::Date, &entry.updated);
      case Tag::Author: return start_person(entry.authors);
      case Tag::Category: return start_category(entry.categories, attributes);
      case Tag::Contributor: return start_person(entry.contributors);
      case Tag::Link: return start_link(entry.links, attributes);
      case Tag::Published: return push(Kind::Date, &entry.published.emplace());
      case Tag::Rights: return start_text(entry.rights.emplace(), attributes);
      case Tag::Source: return push(Kind::Source, &entry.source.emplace());
      case Tag::Summary: return start_text(entry.summary.emplace(), attributes);
      case Tag::Content: {
        auto& content = entry.content.emplace();
        content.base = attributes.get("xml:base");
        content.lang = attributes.get("xml:lang");
        content.type = attributes.get("type");
        content.src = attributes.get("src");
        return push(content.type == "xhtml" ? Kind::OptionalRaw : Kind::OptionalString, &content.value);
      }
      case Tag::Other:
      case Tag::Email:
      case Tag::Entry:
      case Tag::Generator:
      case Tag::Icon:
      case Tag::Logo:
      case Tag::Name:
      case Tag::Subtitle:
      case Tag::Uri: break;
    }
    if (is_prefixed(name)) {
      start_extension(entry.extensions, name, attributes);
    } else {
      push(Kind::Skip);
    }
  }

  void start_person_child(Person& person, const char* name) {
    switch (classify(name)) {
      case Tag::Name: return push(Kind::String, &person.name);
      case Tag::Email: return push(Kind::String, &person.email.emplace());
      case Tag::Uri: return push(Kind::String, &person.uri.emplace());
      default: return push(Kind::Skip);
    }
  }

  void start_text(Text& text, Attributes attributes) {
    text = Text{};
    bool bad_type = false;
    attributes.each([&](std::string_view name, const char* value) {
      if (name == "xml:base") {
        text.base = value;
      } else if (name == "xml:lang") {
        text.lang = value;
      } else if (name == "type") {
        const std::string_view type = value;
        if (type == "text") {
          text.type = TextType::Text;
        } else if (type == "html") {
          text.type = TextType::Html;
        } else if (type == "xhtml") {
          text.type = TextType::Xhtml;
        } else if (!bad_type) {
          bad_type = true;
          fail(fmt::format("Unsupported value of attribute {}: '{}'.", name, type));
        }
      }
    });
    if (bad_type) return;
    push(text.type == TextType::Xhtml ? Kind::Raw : Kind::String, &text.value);
  }

  void start_person(std::vector<Person>& persons) {
    persons.emplace_back();
    push(Kind::Person, &persons.back());
  }

  void start_category(std::vector<Category>& categories, Attributes attributes) {
    categories.push_back({attributes.get("term").value_or(""), attributes.get("scheme"), attributes.get("label")});
    push(Kind::Skip);
  }

  void start_link(std::vector<Link>& links, Attributes attributes) {
    Link link;
    attributes.each([&](std::string_view name, const char* value) {
      if (name == "href") {
        link.href = value;
      } else if (name == "rel") {
        link.rel = value;
      } else if (name == "hreflang") {
        link.hreflang = value;
      } else if (name == "type") {
        link.type = value;
      } else if (name == "title") {
        link.title = value;
      } else if (name == "length") {
        link.length = value;
      }
    });
    links.push_back(std::move(link));
    push(Kind::Skip);
  }

  void start_extension(ExtensionMap& map, std::string_view name, Attributes attributes) {
    start_extension(add_extension(map, Extension{std::string(name), {}, {}, {}}), name, attributes);
  }

  void start_extension(atom::Extension& extension, std::string_view name, Attributes attributes) {
    if (extension_depth_ >= MAX_EXTENSION_DEPTH) return fail(std::string(TOO_DEEP));
    ++extension_depth_;
    extension.name = name;
    attributes.each([&](std::string_view attribute, const char* value) {
      extension.attributes.push_back({std::string(attribute), value});
    });
    push(Kind::Extension, &extension);
  }

  ParserPtr parser_;
  Document document_;
  std::vector<Frame> stack_;
  // Character data (or xhtml markup) of the innermost element that collects it; elements that
  // collect never nest except extensions, whose text is kept only when they have no children.
  std::string text_;
  bool text_seen_ = false;
  std::size_t extension_depth_ = 0;
  bool done_ = false;
  std::optional<std::string> error_;
};

}  // namespace

std::expected<Document, ReadError> read_document(std::string_view bytes, std::size_t first_piece) {
  Reader reader;
  return reader.run(bytes, first_piece);
}

}  // namespace stowlet::feed::atom
