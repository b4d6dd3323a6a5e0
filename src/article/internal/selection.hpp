// What the prune rules work on: the root of the main content, which parts of it are left out,
// and how much text remains. Dropping a node drops its subtree and takes its text off the size
// once, however often rules drop the same part.
#pragma once

#include <cstddef>
#include <cstdint>

#include "article/internal/block_scores.hpp"
#include "article/main_content.hpp"

namespace stowlet::article {

class Selection {
 public:
  Selection(const Scores& scores, std::uint32_t root);

  [[nodiscard]] std::uint32_t root() const { return content_.root; }
  // The index after the root's subtree.
  [[nodiscard]] std::uint32_t end() const { return scores_.end[content_.root]; }
  [[nodiscard]] bool dropped(std::uint32_t node) const { return content_.dropped[node]; }
  // Characters of text left, as Stats count them.
  [[nodiscard]] std::size_t text_size() const { return content_.text_size; }

  void drop(std::uint32_t node);
  [[nodiscard]] MainContent take() && { return std::move(content_); }

 private:
  const Scores& scores_;
  MainContent content_;
};

}  // namespace stowlet::article
