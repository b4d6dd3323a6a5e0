// What the prune rules work on: the root of the main content, which parts of it are left out,
// and how much text remains. Dropping a node drops its subtree and takes its text off the size
// once, however often rules drop the same part. Figures (an image and its caption) are written in
// the HTML alone, as the text form holds no images, and their text counts for none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "article/internal/block_scores.hpp"
#include "article/internal/main_content.hpp"

namespace stowlet::article {

class Selection {
 public:
  Selection(const Scores& scores, std::uint32_t root);

  [[nodiscard]] std::uint32_t root() const { return content_.root; }
  // The index after the root's subtree.
  [[nodiscard]] std::uint32_t end() const { return scores_.end[content_.root]; }
  [[nodiscard]] bool dropped(std::uint32_t node) const { return content_.dropped[node]; }
  // In a figure: its text stands in the HTML alone.
  [[nodiscard]] bool in_figure(std::uint32_t node) const { return in_figure_[node]; }
  // A figure's container or its caption: parts the rules for text leave alone.
  [[nodiscard]] bool is_figure_part(std::uint32_t node) const { return figure_part_[node]; }
  // Characters of text left, as Stats count them, figures not counted.
  [[nodiscard]] std::size_t text_size() const { return content_.text_size; }

  void drop(std::uint32_t node);
  // The content, with the figures whose container is kept.
  [[nodiscard]] MainContent take() &&;

 private:
  const Scores& scores_;
  MainContent content_;
  std::vector<bool> in_figure_;
  std::vector<bool> figure_part_;
};

}  // namespace stowlet::article
