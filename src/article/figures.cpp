#include "article/internal/figures.hpp"

#include <string>

#include "base/ascii.hpp"

namespace stowlet::article {
namespace {

// A caption is at most this many characters; longer, it is text of its own.
constexpr std::uint32_t MAX_CAPTION_CHARS = 600;
// Besides its caption, a figure holds at most this many characters (a credit, a link to enlarge
// the image); more, and it is a part of the page that holds an image.
constexpr std::uint32_t MAX_FIGURE_TEXT_CHARS = 80;
// A caption element stands at most this many levels below the element that holds its image.
constexpr std::uint32_t CAPTION_LEVELS = 2;

bool is_caption_element(const Document& document, const Scores& scores, const std::vector<std::uint32_t>& images,
                        std::uint32_t node) {
  const Tag tag = document.nodes[node].tag;
  if (tag == Tag::Text || images[node] > 0) return false;
  const std::uint32_t chars = scores.total[node].chars;
  return chars > 0 && chars <= MAX_CAPTION_CHARS && (tag == Tag::Figcaption || names_caption(document, node));
}

bool holds_little_else(const Scores& scores, std::uint32_t container, std::uint32_t caption) {
  const std::uint32_t caption_chars = caption == NO_NODE ? 0 : scores.total[caption].chars;
  return scores.total[container].chars - caption_chars <= MAX_FIGURE_TEXT_CHARS;
}

// Whether `node` can stand for a figure: a block below the page's outer elements.
bool can_be_figure(const Document& document, std::uint32_t node) {
  const Tag tag = document.nodes[node].tag;
  return node != 0 && tag != Tag::Html && tag != Tag::Body && tag != Tag::Article && tag != Tag::Main &&
         (is_block(tag) || tag == Tag::Span || tag == Tag::A || tag == Tag::Other);
}

// A credit line: a short block that names where a picture comes from ("Foto: dpa", "(c) AFP").
// Right after an element that is only an image, it is the image's caption (7 snippets fewer
// wrongly kept, 1 fewer found).
constexpr std::uint32_t MAX_CREDIT_LINE_CHARS = 300;

bool is_credit_line(const Document& document, const Scores& scores, std::uint32_t node) {
  const Tag tag = document.nodes[node].tag;
  if ((!is_block(tag) && tag != Tag::Span) || scores.total[node].chars == 0 ||
      scores.total[node].chars > MAX_CREDIT_LINE_CHARS) {
    return false;
  }
  std::string text;
  for (std::uint32_t i = node; i < scores.end[node]; ++i) {
    if (document.nodes[i].tag == Tag::Text) text += base::ascii_lowercase(document.text(document.nodes[i]));
  }
  static constexpr std::string_view MARKS[] = {"\u00A9",  "foto:",        "fotos:",  "photo:",       "bild:",
                                               "image:",  "quelle:",      "source:", "getty images", "imago",
                                               "reuters", "shutterstock", "istock"};
  for (const std::string_view mark : MARKS) {
    if (text.find(mark) != std::string::npos) return true;
  }
  return false;
}

// The element just before `node` when it is only an image (an image, or an element that holds one
// and no text), and `node` is a credit line; NO_NODE otherwise.
std::uint32_t image_before(const Document& document, const Scores& scores, const std::vector<std::uint32_t>& images,
                           const std::vector<std::uint32_t>& previous, std::uint32_t node) {
  const std::uint32_t before = previous[node];
  if (before == NO_NODE || document.nodes[before].tag == Tag::Text || images[before] != 1 ||
      scores.total[before].chars > 0 || !is_credit_line(document, scores, node)) {
    return NO_NODE;
  }
  return before;
}

}  // namespace

bool has_image_source(const Document& document, std::uint32_t image) {
  for (const Attr attr :
       {Attr::Src, Attr::DataSrc, Attr::DataLazySrc, Attr::DataOriginal, Attr::Srcset, Attr::DataSrcset}) {
    const std::string_view value = document.attribute(image, attr);
    if (!value.empty() && !value.starts_with("data:")) return true;
  }
  return false;
}

void find_figures(const Document& document, Scores& scores) {
  const auto count = static_cast<std::uint32_t>(document.nodes.size());
  std::vector<std::uint32_t> images(count, 0);  // images in the subtree
  for (std::uint32_t i = count; i-- > 1;) {
    if (document.nodes[i].tag == Tag::Img) ++images[i];
    images[document.nodes[i].parent] += images[i];
  }
  // Each node's previous sibling, white space between them passed over.
  std::vector<std::uint32_t> previous(count, NO_NODE);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t last = NO_NODE;
    for (std::uint32_t child = document.nodes[i].first_child; child != NO_NODE; child = document.nodes[child].next) {
      previous[child] = last;
      if (document.nodes[child].tag != Tag::Text || scores.total[child].chars > 0) last = child;
    }
  }
  std::vector<Figure> figures;
  for (std::uint32_t i = 1; i < count; ++i) {
    if (!figures.empty() && i < scores.end[figures.back().container]) continue;
    const Tag tag = document.nodes[i].tag;
    if (images[i] == 0) {
      // A credit line right after an element that is only an image is that image's caption.
      if (const std::uint32_t image = image_before(document, scores, images, previous, i); image != NO_NODE) {
        if (!figures.empty() && figures.back().container == image) {
          if (figures.back().caption == NO_NODE) figures.back() = {image, i, true};
        } else if (figures.empty() || figures.back().container < image) {
          figures.push_back({image, i, true});
        }
        continue;
      }
      // A caption beside one image: the nearest element above that holds an image is the figure.
      if (!is_caption_element(document, scores, images, i)) continue;
      std::uint32_t up = document.nodes[i].parent;
      for (std::uint32_t level = 1; level < CAPTION_LEVELS && images[up] == 0 && up != 0; ++level) {
        up = document.nodes[up].parent;
      }
      if (images[up] != 1 || !can_be_figure(document, up) || !holds_little_else(scores, up, i)) continue;
      // A figure found already inside `up` gets this caption when it has none.
      if (!figures.empty() && figures.back().container > up) {
        if (figures.back().caption == NO_NODE) figures.back().caption = i;
        continue;
      }
      figures.push_back({up, i});
      continue;
    }
    if (tag != Tag::Figure && !names_caption(document, i)) continue;
    std::uint32_t caption = NO_NODE;
    for (std::uint32_t j = i + 1; j < scores.end[i] && caption == NO_NODE; ++j) {
      if (is_caption_element(document, scores, images, j)) caption = j;
    }
    // In a figure element, the first element of text beside the image is its caption, whatever
    // its name (a span of description, a credit).
    for (std::uint32_t j = i + 1; tag == Tag::Figure && j < scores.end[i] && caption == NO_NODE; ++j) {
      const std::uint32_t chars = scores.total[j].chars;
      if (document.nodes[j].tag != Tag::Text && images[j] == 0 && chars > 0 && chars <= MAX_CAPTION_CHARS) {
        caption = j;
      }
    }
    if (!holds_little_else(scores, i, caption)) continue;
    figures.push_back({i, caption});
  }
  // A figure and the way to its images are content whatever their class words say; a caption
  // stays marked, so that its text counts as no running text of the page.
  for (const Figure& figure : figures) {
    for (std::uint32_t j = figure.container; j < scores.end[figure.container]; ++j) {
      if (j == figure.caption) {
        j = scores.end[j] - 1;
        continue;
      }
      if (images[j] > 0 && scores.marks[j] == Mark::Weak) {
        scores.marks[j] = Mark::None;
        scores.marked[j] = false;
      }
    }
    if (figure.caption != NO_NODE) scores.marked[figure.caption] = true;
  }
  scores.figures = std::move(figures);
}

}  // namespace stowlet::article
