// Building a Document from an HTML parser's events: an element starts (with its attributes),
// ends, or text comes. What never belongs in a readable copy (scripts, styles, embedded media,
// form controls, the head) is not built, but JSON-LD scripts are kept wherever they stand.
// Bounded: elements nested deeper than MAX_TREE_DEPTH are not built (their text goes to the
// deepest element kept), attribute values are cut at MAX_ATTRIBUTE_SIZE and the JSON-LD kept
// at MAX_JSON_LD_SIZE.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "article/document.hpp"

namespace stowlet::article {

inline constexpr std::size_t MAX_TREE_DEPTH = 256;
inline constexpr std::size_t MAX_ATTRIBUTE_SIZE = 4096;
inline constexpr std::size_t MAX_JSON_LD_SIZE = 1024 * 1024;

class DocumentBuilder {
 public:
  // `expected_size`, the size of the HTML, sizes the first allocations.
  explicit DocumentBuilder(std::size_t expected_size);
  ~DocumentBuilder();
  DocumentBuilder(const DocumentBuilder&) = delete;
  DocumentBuilder& operator=(const DocumentBuilder&) = delete;

  // `name` in lower case; `attributes` is null or name, value pairs ending in a null name, a
  // value null for an attribute without one. Every start has its end.
  void start(std::string_view name, const char* const* attributes);
  void end();
  void characters(std::string_view text);
  // The document built; call once, at the end.
  [[nodiscard]] Document take();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace stowlet::article
