// Building a Document from a tree builder's events: an element starts (with its attributes),
// ends, or text comes. What never belongs in a readable copy (scripts, styles, embedded media,
// form controls, the head) is not built, but JSON-LD scripts are kept wherever they stand.
// Bounded: elements nested deeper than MAX_TREE_DEPTH are not built (their text goes to the
// deepest element kept), attribute values are cut at MAX_ATTRIBUTE_SIZE and the JSON-LD kept
// at MAX_JSON_LD_SIZE.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "article/internal/document.hpp"

namespace stowlet::article {

inline constexpr std::size_t MAX_TREE_DEPTH = 256;
inline constexpr std::size_t MAX_ATTRIBUTE_SIZE = 4096;
inline constexpr std::size_t MAX_JSON_LD_SIZE = 1024 * 1024;

// An attribute as a parser gives it; a value may be empty.
struct SourceAttribute {
  std::string_view name;
  std::string_view value;
};

class DocumentBuilder {
 public:
  // `expected_size`, the size of the HTML, sizes the first allocations.
  explicit DocumentBuilder(std::size_t expected_size);
  ~DocumentBuilder();
  DocumentBuilder(const DocumentBuilder&) = delete;
  DocumentBuilder& operator=(const DocumentBuilder&) = delete;

  // `name` and attribute names in lower case. Every start has its end.
  void start(std::string_view name, std::span<const SourceAttribute> attributes);
  // A body start tag after the body began (implied by content before it): its attributes go to
  // the body built, if it has none kept yet, as browsers add them.
  void add_body_attributes(std::span<const SourceAttribute> attributes);
  void end();
  void characters(std::string_view text);
  // The document built; call once, at the end.
  [[nodiscard]] Document take();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace stowlet::article
