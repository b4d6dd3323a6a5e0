/*
 * Parses HTML into a Document through TreeBuilder, either in one go or in slices that let a budget
 * stop the work.
 */
#include "article/internal/parse.hpp"

#include <algorithm>

#include "article/internal/tree_builder.hpp"

namespace stowlet::article {

Document parse_document(std::string_view html) {
  TreeBuilder builder(html.size());
  builder.feed(html);
  return builder.finish();
}

std::optional<Document> parse_document(std::string_view html, const Budget& budget) {
  TreeBuilder builder(html.size());
  for (std::size_t at = 0; at < html.size(); at += PARSE_SLICE_SIZE) {
    if (budget.exceeded()) return std::nullopt;
    builder.feed(html.substr(at, std::min(PARSE_SLICE_SIZE, html.size() - at)));
  }
  // Covers the last slice, and empty input, for which the loop never runs.
  if (budget.exceeded()) return std::nullopt;
  return builder.finish();
}

}  // namespace stowlet::article
