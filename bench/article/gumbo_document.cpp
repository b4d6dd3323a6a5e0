/*
 * Turns gumbo's parse tree into a Document by replaying it as start, characters and end calls on a
 * DocumentBuilder. The walk is depth first with an explicit stack, so deep nesting in the HTML
 * doesn't use up the call stack. Each entry holds a node and the index of its next child; the
 * element ends once that index reaches the child count.
 */
#include "gumbo_document.hpp"

#include <gumbo.h>

#include <string>
#include <vector>

#include "article/internal/document_builder.hpp"

stowlet::article::Document gumbo_document(std::string_view html) {
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  stowlet::article::DocumentBuilder builder(html.size());
  struct Open {
    const GumboNode* node;
    unsigned int next_child;
  };
  std::vector<Open> stack{{output->document, 0}};
  std::vector<stowlet::article::SourceAttribute> attributes;
  std::string unknown_name;
  while (!stack.empty()) {
    Open& top = stack.back();
    const GumboVector& children =
        top.node->type == GUMBO_NODE_DOCUMENT ? top.node->v.document.children : top.node->v.element.children;
    if (top.next_child == children.length) {
      // The document node got no start call, so it gets no end.
      if (top.node->type != GUMBO_NODE_DOCUMENT) builder.end();
      stack.pop_back();
      continue;
    }
    // The index advances before the push below, which may reallocate the stack and leave top
    // dangling.
    const auto* child = static_cast<const GumboNode*>(children.data[top.next_child++]);
    switch (child->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA: builder.characters(child->v.text.text); break;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        const GumboElement& element = child->v.element;
        std::string_view name = gumbo_normalized_tagname(element.tag);
        // Gumbo has no normalized name for unknown tags, so it is cut from the source: <My-Tag
        // a=1> gives My-Tag, then my-tag.
        if (element.tag == GUMBO_TAG_UNKNOWN) {
          GumboStringPiece original = element.original_tag;
          gumbo_tag_from_original_text(&original);
          unknown_name.assign(original.data, original.length);
          for (char& c : unknown_name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          name = unknown_name;
        }
        attributes.clear();
        for (unsigned int i = 0; i < element.attributes.length; ++i) {
          const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
          attributes.push_back({attribute->name, attribute->value});
        }
        builder.start(name, attributes);
        stack.push_back({child, 0});
        break;
      }
      default: break;
    }
  }
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  return builder.take();
}
