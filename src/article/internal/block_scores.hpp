// The scoring of the main-content pass: per node of a Document, the text of its subtree and of
// its own block, how much of it is running text, and whether the page marks it as boilerplate.
// Choosing the root and the prune rules read these figures; nothing changes them afterwards.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "article/internal/document.hpp"
#include "article/internal/boilerplate.hpp"
#include "article/internal/rules.hpp"

namespace stowlet::article {

// Counts of a stretch of text. Characters are code points other than white space, the one unit
// of text size in the pass.
struct Stats {
  std::uint32_t chars = 0;
  std::uint32_t link_chars = 0;  // of which inside links
  std::uint32_t punctuation = 0;
  std::uint32_t links = 0;
  void add(const Stats& other) {
    chars += other.chars;
    link_chars += other.link_chars;
    punctuation += other.punctuation;
    links += other.links;
  }
};

// An image with its caption (figures.hpp).
struct Figure {
  std::uint32_t container;
  std::uint32_t caption;  // NO_NODE when the figure has none
  // The caption stands beside the container, as its next element, not inside it.
  bool caption_beside = false;
};

// What the scoring reads: class and id words as marks of boilerplate (Weak marks), or only
// kinds, roles and hidden; noscript elements as never content, or as any other element.
enum class ClassWords : std::uint8_t { Read, Ignored };
enum class NoScript : std::uint8_t { Never, Read };
struct Reading {
  ClassWords class_words = ClassWords::Read;
  NoScript noscript = NoScript::Never;
};

struct Scores {
  std::vector<Stats> total;  // all text in the subtree
  std::vector<Stats> flow;   // text reaching the node without crossing a block
  // What the node's own block text says: positive for running text (its characters, less
  // link text), negative for mostly links, 0 otherwise.
  std::vector<float> own_value;
  // own_value summed over the subtree, marked parts left out.
  std::vector<float> value;
  // Characters of the subtree in blocks of running text, marked parts included.
  std::vector<std::uint32_t> good_chars;
  std::vector<Mark> marks;
  // Left out of the content: marked, and not found to be content after all.
  std::vector<bool> marked;
  // The index after the node's subtree (nodes are in document order).
  std::vector<std::uint32_t> end;
  // In document order. A caption stays marked (its text is no running text of the page) but
  // goes with its image.
  std::vector<Figure> figures;

  [[nodiscard]] bool is_running_text(std::uint32_t node) const { return own_value[node] > 0; }
  // The text of the subtree, marked parts left out.
  [[nodiscard]] Stats clean(std::uint32_t node) const;
};

[[nodiscard]] bool is_block(Tag tag);
[[nodiscard]] bool is_heading(Tag tag);
// An a element with an href.
[[nodiscard]] bool is_link(const Document& document, std::uint32_t node);

// A teaser of another page: a heading at least TEASER_HEADING_LINK_PERCENT link text, in an
// element of at most MAX_TEASER_CHARS characters, looked for up to TEASER_LEVELS levels above
// the heading (F 0.905 when teasers were first left out).
inline constexpr double TEASER_HEADING_LINK_PERCENT = 80;
inline constexpr std::uint32_t MAX_TEASER_CHARS = 400;
inline constexpr std::uint32_t TEASER_LEVELS = 3;
[[nodiscard]] bool is_linked_heading(const Document& document, const Scores& scores, std::uint32_t node);
// The largest element around a linked heading that is a teaser, below `stop`; NO_NODE when
// there is none.
[[nodiscard]] std::uint32_t teaser_around(const Document& document, const Scores& scores, std::uint32_t heading,
                                          std::uint32_t stop);

[[nodiscard]] Scores score_blocks(const Document& document, Reading reading, const RuleSwitches& switches);

// The names of the scoring rules that can be switched off.
inline constexpr std::string_view RULE_CONTENT_AFTER_ALL = "marked-but-most-text";
inline constexpr std::string_view RULE_TEASER_LEAD = "teaser-without-links-is-lead";
inline constexpr std::string_view RULE_LINKED_TEXT = "running-text-with-links";
inline constexpr std::string_view RULE_REPEATED_TEASERS = "repeated-teasers-count-against";
inline constexpr std::string_view RULE_FIGURES = "caption-containers-are-figures";
inline constexpr std::string_view RULE_NOSCRIPT = "noscript-is-never-content";

}  // namespace stowlet::article
