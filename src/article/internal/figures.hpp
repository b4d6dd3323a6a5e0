// Figures: an image with its caption. The page's own figure elements, and the caption
// containers content systems write: an element whose class names a caption ("wp-caption")
// holding an image and a short element whose class names a caption ("wp-caption-text"), or
// one image beside such a short element, or an element that is only an image followed by a
// credit line. Written out as figure and figcaption.
#pragma once

#include <vector>

#include "article/internal/document.hpp"
#include "article/internal/block_scores.hpp"

namespace stowlet::article {

// Sets scores.figures: the figures in document order, none inside another. Their containers and
// the elements that lead to their images are no longer marked by class words.
void find_figures(const Document& document, Scores& scores);

// Whether an image names a source the copy can show: placeholders (data: URLs) that scripts
// replace do not.
[[nodiscard]] bool has_image_source(const Document& document, std::uint32_t image);

}  // namespace stowlet::article
