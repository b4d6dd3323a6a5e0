// Reads arbitrary bytes as a feed. Whenever that succeeds, the document is written, read and
// written again: the second read must succeed and both writes must give the same bytes. The
// input is also read starting with a small piece, which must give the same result.
//
// Run: build/feed-fuzz/fuzz/feed_reader/fuzz_feed_reader -dict=fuzz/feed_reader/atom.dict \
//        <scratch corpus dir> fuzz/feed_reader/corpus
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "feed/internal/atom_reader.hpp"
#include "feed/internal/atom_writer.hpp"

namespace {

using namespace stowlet::feed;
using namespace stowlet::feed::atom;

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "%s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// XML attribute-value normalisation (XML 1.0 section 3.3.3) turns a tab, line feed or carriage
// return in an attribute into a space, and end-of-line handling turns a carriage return in text
// into a line feed. The writer escapes only the five markup characters, so such characters,
// which a file can only hold as character references, change once on the first write.
bool has_white_space_control(std::string_view value) { return value.find_first_of("\t\n\r") != std::string_view::npos; }
bool normalises(const std::optional<std::string>& value) { return value && has_white_space_control(*value); }
bool normalises(const OptionalString& value) { return value && has_white_space_control(*value); }
bool normalises(const Text& text) { return normalises(text.base) || normalises(text.lang); }
bool normalises(const std::optional<Text>& text) { return text && normalises(*text); }
bool normalises(const OptionalBox<Text>& text) { return text && normalises(*text); }
bool normalises(const std::vector<Link>& links) {
  for (const Link& link : links) {
    if (has_white_space_control(link.href) || has_white_space_control(link.rel) || normalises(link.hreflang) ||
        normalises(link.type) || normalises(link.title) || normalises(link.length)) {
      return true;
    }
  }
  return false;
}
bool normalises(const std::vector<Category>& categories) {
  for (const Category& category : categories) {
    if (has_white_space_control(category.term) || normalises(category.scheme) || normalises(category.label)) {
      return true;
    }
  }
  return false;
}
bool normalises(const std::optional<Generator>& generator) {
  return generator && (normalises(generator->uri) || normalises(generator->version));
}
bool normalises(const Extension& extension) {
  for (const Attribute& attribute : extension.attributes) {
    if (has_white_space_control(attribute.value)) return true;
  }
  for (const auto& [name, children] : extension.children) {
    for (const Extension& child : children) {
      if (normalises(child)) return true;
    }
  }
  return false;
}
bool normalises(const ExtensionMap& extensions) {
  for (const auto& [prefix, by_name] : extensions) {
    for (const auto& [name, elements] : by_name) {
      for (const Extension& element : elements) {
        if (normalises(element)) return true;
      }
    }
  }
  return false;
}
template <typename Metadata>
bool normalises_metadata(const Metadata& owner) {
  return normalises(owner.title) || normalises(owner.categories) || normalises(owner.generator) ||
         normalises(owner.links) || normalises(owner.rights) || normalises(owner.subtitle);
}
bool normalises(const Document& document) {
  if (normalises_metadata(document) || normalises(document.extensions) || normalises(document.base) ||
      normalises(document.lang)) {
    return true;
  }
  for (const auto& [prefix, uri] : document.namespaces) {
    if (has_white_space_control(uri)) return true;
  }
  for (const Entry& entry : document.entries) {
    if (normalises(entry.title) || normalises(entry.categories) || normalises(entry.links) ||
        normalises(entry.rights) || normalises(entry.summary) || normalises(entry.extensions) ||
        (entry.source && normalises_metadata(*entry.source))) {
      return true;
    }
    if (entry.content && (normalises(entry.content->base) || normalises(entry.content->lang) ||
                          normalises(entry.content->type) || normalises(entry.content->src))) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  auto first = read_document(input);
  // Expat detects the encoding from the first bytes it gets; four are enough for every form.
  auto piecewise = read_document(input, 4 + size % 7);
  if (first.has_value() != piecewise.has_value()) fail("chunking changed success", input);
  if (!first) {
    // Expat may place a syntax error differently when the input arrives in pieces (its encoding
    // detection looks at the first bytes), but never another kind of failure.
    const bool positioned = first.error().message.find(" at line ") != std::string::npos &&
                            piecewise.error().message.find(" at line ") != std::string::npos;
    if (!positioned && first.error() != piecewise.error()) {
      fail("chunking changed the error", first.error().message + " / " + piecewise.error().message);
    }
    return 0;
  }
  if (*first != *piecewise) fail("chunking changed the document", input);

  const std::string written = write_document(*first);
  auto second = read_document(written);
  if (!second) fail(second.error().message.c_str(), written);
  const std::string rewritten = write_document(*second);
  if (rewritten != written && written.find('\r') == std::string::npos && !normalises(*first)) {
    fail("write, read, write changed the bytes", written);
  }
  auto third = read_document(rewritten);
  if (!third) fail(third.error().message.c_str(), rewritten);
  if (write_document(*third) != rewritten) fail("the written form is not stable", rewritten);
  return 0;
}
