// The Atom 1.0 document (RFC 4287) as plain records: what the reader yields, the writer writes
// and the feed store changes. Besides the fields the program fills, it holds everything a person
// may put into the file by hand (categories, contributors, sources, content, extension elements,
// namespace declarations, xml:base and xml:lang, xhtml text), so a read and a write keep them.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/rfc3339.hpp"

namespace stowlet::feed::atom {

// An optional value kept on the heap, for values most records lack (a source, content, the rarer
// attributes): absent, it costs one pointer instead of the whole value, which keeps a large
// feed's memory near its file's size and entries cheap to move. Copies are deep; == compares
// values, so it works like std::optional where the records use it.
template <typename T>
class OptionalBox {
 public:
  OptionalBox() = default;
  // Implicit, as the conversions of std::optional are.
  OptionalBox(std::nullopt_t) {}
  // From anything a T converts from (a T, or a string literal for a string).
  template <typename U>
  requires(std::is_convertible_v<U&&, T> && !std::is_same_v<std::remove_cvref_t<U>, OptionalBox>) OptionalBox(U&& value)
      : value_(std::make_unique<T>(std::forward<U>(value))) {}
  OptionalBox(std::optional<T> value) {
    if (value) value_ = std::make_unique<T>(std::move(*value));
  }
  OptionalBox(const OptionalBox& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
  OptionalBox(OptionalBox&&) noexcept = default;
  OptionalBox& operator=(const OptionalBox& other) {
    if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
    return *this;
  }
  OptionalBox& operator=(OptionalBox&&) noexcept = default;
  template <typename U>
  requires(std::is_convertible_v<U&&, T> && !std::is_same_v<std::remove_cvref_t<U>, OptionalBox>) OptionalBox&
  operator=(U&& value) {
    value_ = std::make_unique<T>(std::forward<U>(value));
    return *this;
  }
  ~OptionalBox() = default;

  T& emplace() {
    value_ = std::make_unique<T>();
    return *value_;
  }
  void reset() { value_.reset(); }

  [[nodiscard]] bool has_value() const { return value_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return value_.get(); }
  const T* operator->() const { return value_.get(); }

  friend bool operator==(const OptionalBox& a, const OptionalBox& b) {
    if (!a || !b) return !a && !b;
    return *a == *b;
  }
  friend bool operator==(const OptionalBox& a, const T& b) { return a && *a == b; }
  friend bool operator==(const OptionalBox& a, std::nullopt_t) { return !a; }

 private:
  std::unique_ptr<T> value_;
};

// An optional text that costs one pointer when absent.
using OptionalString = OptionalBox<std::string>;

enum class TextType { Text, Html, Xhtml };

// A text construct (RFC 4287 section 3.1). For Xhtml the value is the raw markup between the
// element's tags, written back unchanged; for Text and Html it is the decoded character data.
struct Text {
  std::string value;
  TextType type = TextType::Text;
  OptionalString base;  // xml:base
  OptionalString lang;  // xml:lang

  [[nodiscard]] static Text plain(std::string value) { return {std::move(value), TextType::Text, {}, {}}; }
  [[nodiscard]] static Text html(std::string value) { return {std::move(value), TextType::Html, {}, {}}; }
  friend bool operator==(const Text&, const Text&) = default;
};

struct Person {
  std::string name;
  OptionalString email;
  OptionalString uri;
  friend bool operator==(const Person&, const Person&) = default;
};

struct Link {
  std::string href;
  std::string rel = "alternate";
  OptionalString hreflang;
  OptionalString type;  // the media type
  OptionalString title;
  OptionalString length;  // kept as written
  friend bool operator==(const Link&, const Link&) = default;
};

struct Category {
  std::string term;
  std::optional<std::string> scheme;
  std::optional<std::string> label;
  friend bool operator==(const Category&, const Category&) = default;
};

struct Generator {
  std::string value;
  std::optional<std::string> uri;
  std::optional<std::string> version;
  friend bool operator==(const Generator&, const Generator&) = default;
};

struct Content {
  std::optional<std::string> base;  // xml:base
  std::optional<std::string> lang;  // xml:lang
  // Decoded character data, or the raw markup when type is exactly "xhtml".
  std::optional<std::string> value;
  std::optional<std::string> src;
  std::optional<std::string> type;  // as written
  friend bool operator==(const Content&, const Content&) = default;
};

struct Attribute {
  std::string name;  // qualified name as written
  std::string value;
  friend bool operator==(const Attribute&, const Attribute&) = default;
};

// An element outside the Atom vocabulary, kept as it was read: its qualified name (for example
// "media:thumbnail"), its attributes in document order, and either its text or its child
// elements (grouped by qualified name, each group in document order).
struct Extension {
  std::string name;
  std::optional<std::string> value;
  std::vector<Attribute> attributes;
  std::map<std::string, std::vector<Extension>> children;
  friend bool operator==(const Extension&, const Extension&) = default;
};

// Extension elements by prefix, then by qualified name; each list in document order.
using ExtensionMap = std::map<std::string, std::map<std::string, std::vector<Extension>>>;

// Adds `extension` to `map` under its prefix (the part of its name before the first colon), after
// the elements of the same name already there, and returns the stored element.
inline Extension& add_extension(ExtensionMap& map, Extension extension) {
  auto& elements = map[extension.name.substr(0, extension.name.find(':'))][extension.name];
  return elements.emplace_back(std::move(extension));
}

// The metadata a feed has (RFC 4287 section 4.1.1), which an entry's source copies from the feed
// it came from (section 4.2.11). Written and read in this order for both.
struct Metadata {
  Text title;
  std::string id;
  base::DateTime updated;
  std::vector<Person> authors;
  std::vector<Category> categories;
  std::vector<Person> contributors;
  std::optional<Generator> generator;
  std::optional<std::string> icon;
  std::vector<Link> links;
  std::optional<std::string> logo;
  std::optional<Text> rights;
  std::optional<Text> subtitle;
  friend bool operator==(const Metadata&, const Metadata&) = default;
};

// An entry's source: the metadata of the feed the entry was copied from.
struct Source : Metadata {
  friend bool operator==(const Source&, const Source&) = default;
};

struct Entry {
  Text title;
  std::string id;
  base::DateTime updated;
  std::vector<Person> authors;
  std::vector<Category> categories;
  std::vector<Person> contributors;
  std::vector<Link> links;
  std::optional<base::DateTime> published;
  OptionalBox<Text> rights;
  OptionalBox<Source> source;
  std::optional<Text> summary;
  OptionalBox<Content> content;
  ExtensionMap extensions;
  friend bool operator==(const Entry&, const Entry&) = default;
};

// The feed element: its metadata, then the entries and what only the root carries. A missing
// title or id reads as empty, a missing updated as the epoch.
struct Document : Metadata {
  std::vector<Entry> entries;
  ExtensionMap extensions;
  std::map<std::string, std::string> namespaces;  // prefix -> namespace URI (xmlns:prefix)
  std::optional<std::string> base;                // xml:base
  std::optional<std::string> lang;                // xml:lang
  friend bool operator==(const Document&, const Document&) = default;
};

}  // namespace stowlet::feed::atom
