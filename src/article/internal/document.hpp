// The page as a compact tree: elements with the few attributes extraction and cleaning read,
// and text. Built by parse_document from a packaged HTML parser's events; nodes are indices
// into one vector and all strings live in one pool, so a page costs a few allocations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace stowlet::article {

// The elements extraction or cleaning tell apart; every other element is Other.
// clang-format off
enum class Tag : std::uint8_t {
  Text,  // a text node, not an element
  Other,
  A, Abbr, Address, Article, Aside, B, Blockquote, Body, Br, Caption, Center, Cite, Code, Dd, Del, Details,
  Dfn, Div, Dl, Dt, Em, Figcaption, Figure, Footer, Form, H1, H2, H3, H4, H5, H6, Header, Hr, Html, I,
  Img, Ins, Kbd, Li, Main, Mark, Nav, Noscript, Ol, P, Picture, Pre, Q, Rp, Rt, Ruby, S, Samp, Section, Small,
  Source, Span, Strike, Strong, Sub, Summary, Sup, Table, Tbody, Td, Tfoot, Th, Thead, Time, Tr, U, Ul, Var,
};
// clang-format on

// The attributes kept from the page; all others are dropped while parsing.
// clang-format off
enum class Attr : std::uint8_t {
  Id, Class, Role, Itemprop, Href, Src, Srcset, DataSrc, DataSrcset, DataLazySrc, DataOriginal,
  Alt, Width, Height, Hidden, AriaHidden, Style, Itemtype,
};
// clang-format on

inline constexpr std::uint32_t NO_NODE = 0xFFFFFFFF;

struct Node {
  Tag tag = Tag::Other;
  std::uint32_t parent = NO_NODE;
  std::uint32_t first_child = NO_NODE;
  std::uint32_t last_child = NO_NODE;
  std::uint32_t next = NO_NODE;
  // Text: the text's bytes in the pool. Element: its attributes, [first, first + count).
  std::uint32_t begin = 0;
  std::uint32_t size = 0;
};

struct Attribute {
  Attr name;
  std::uint32_t begin;  // the value's bytes in the pool
  std::uint32_t size;
};

struct Document {
  // nodes[0] is the root, a pseudo-element that holds the page's top elements.
  std::vector<Node> nodes;
  std::vector<Attribute> attributes;
  std::string pool;
  // The text of each <script type="application/ld+json">, for its articleBody.
  std::vector<std::string> json_ld;
  // The base element's href, if any.
  std::string base_href;

  [[nodiscard]] std::string_view text(const Node& node) const { return {pool.data() + node.begin, node.size}; }
  // The attribute's value, empty when absent.
  [[nodiscard]] std::string_view attribute(std::uint32_t node, Attr name) const;
  [[nodiscard]] bool has_attribute(std::uint32_t node, Attr name) const;
};

}  // namespace stowlet::article
