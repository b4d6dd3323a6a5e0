// The tree of a page as browsers build it, from the html library's WHATWG tokenizer: the parts
// of the standard's tree construction (WHATWG HTML section 13.2.6) that decide where text and
// elements end up. Implied html, head and body; head content; end tags implied by p, li, dt,
// dd, option, rt and the rest; void elements; tables with their implied sections, rows and
// cells; select; the text of script, style, title, textarea and the like, read raw as the
// tokenizer's text states read it; SVG and MathML, left when an HTML element breaks out; a
// misnested formatting element closed with the block that holds it, not reopened after it.
// Left out, as extraction needs none of them: foster parenting (content misplaced in a table
// stays where it stands), the reconstruction of formatting elements and the adoption agency's
// cloning, quirks other than a table inside a paragraph, frames, and templates' contents.
//
// Bounded: at most MAX_OPEN_ELEMENTS elements are open at once (deeper ones are counted, not
// built, and their end tags matched by count), each tag has at most html::MAX_ATTRIBUTES
// attributes, and a token costs the same at any depth, apart from the elements it closes: what
// the construction asks of the stack (an element in scope, the nearest special one) is worked
// out as each element is opened.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "article/internal/document.hpp"

namespace stowlet::article {

inline constexpr std::size_t MAX_OPEN_ELEMENTS = 512;

class TreeBuilder {
 public:
  // `expected_size`, the size of the HTML, sizes the first allocations.
  explicit TreeBuilder(std::size_t expected_size);
  ~TreeBuilder();
  TreeBuilder(const TreeBuilder&) = delete;
  TreeBuilder& operator=(const TreeBuilder&) = delete;

  // UTF-8 HTML, in pieces of any size.
  void feed(std::string_view html);
  // Ends the input and gives the tree. Call once.
  [[nodiscard]] Document finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace stowlet::article
