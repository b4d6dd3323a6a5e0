/*
 * Tracks which nodes under a chosen root stay in the content and how much text they hold outside
 * figures. The constructor starts from the whole subtree and sets figures and captions apart,
 * drop() removes subtrees, and take() hands over the result with the figures that survived. Nodes
 * are in document order, so a subtree is one range of indices.
 */
#include "article/internal/selection.hpp"

namespace stowlet::article {

Selection::Selection(const Scores& scores, std::uint32_t root) : scores_(scores) {
  content_.root = root;
  content_.dropped.assign(scores.end.size(), false);
  content_.text_size = scores.total[root].chars;
  in_figure_.assign(scores.end.size(), false);
  figure_part_.assign(scores.end.size(), false);
  for (const Figure& figure : scores.figures) {
    if (figure.container <= root || figure.container >= end()) continue;
    figure_part_[figure.container] = true;
    if (figure.caption != NO_NODE) figure_part_[figure.caption] = true;
    for (std::uint32_t i = figure.container; i < scores.end[figure.container]; ++i) in_figure_[i] = true;
    // Figure text is taken off here, so drop() must not subtract it again.
    content_.text_size -= scores.total[figure.container].chars;
    if (figure.caption_beside && figure.caption < end()) {
      for (std::uint32_t i = figure.caption; i < scores.end[figure.caption]; ++i) in_figure_[i] = true;
      content_.text_size -= scores.total[figure.caption].chars;
    }
  }
}

void Selection::drop(std::uint32_t node) {
  const std::uint32_t end = scores_.end[node];
  for (std::uint32_t i = node; i < end;) {
    if (content_.dropped[i]) {
      // This subtree was counted when it was dropped, so its whole range is skipped.
      i = scores_.end[i];
      continue;
    }
    content_.dropped[i] = true;
    // The characters are the leaves': text nodes, and elements without children, which hold none.
    if (scores_.end[i] == i + 1 && !in_figure_[i]) content_.text_size -= scores_.total[i].chars;
    ++i;
  }
}

// Moves the content out, so the Selection is used up.
MainContent Selection::take() && {
  for (const Figure& figure : scores_.figures) {
    if (figure.container <= content_.root || figure.container >= end() || content_.dropped[figure.container]) continue;
    content_.figures.push_back(figure.container);
    if (figure.caption == NO_NODE || content_.dropped[figure.caption]) continue;
    content_.captions.push_back(figure.caption);
    if (figure.caption_beside) content_.captions_beside.push_back({figure.container, figure.caption});
  }
  return std::move(content_);
}

}  // namespace stowlet::article
