#include "article/internal/selection.hpp"

namespace stowlet::article {

Selection::Selection(const Scores& scores, std::uint32_t root) : scores_(scores) {
  content_.root = root;
  content_.dropped.assign(scores.end.size(), false);
  content_.text_size = scores.total[root].chars;
}

void Selection::drop(std::uint32_t node) {
  const std::uint32_t end = scores_.end[node];
  for (std::uint32_t i = node; i < end;) {
    if (content_.dropped[i]) {
      i = scores_.end[i];
      continue;
    }
    content_.dropped[i] = true;
    // The characters are the leaves': text nodes, and elements without children, which hold none.
    if (scores_.end[i] == i + 1) content_.text_size -= scores_.total[i].chars;
    ++i;
  }
}

}  // namespace stowlet::article
