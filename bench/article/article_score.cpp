// article_score [--misses] [--figures] [--page FILE] CORPUS_DIR: scores the readable copies of
// the extraction corpus's pages, made in process, against the corpus's labels. CORPUS_DIR is
// the unpacked corpus (evaldata.json and pages/); score.sh unpacks it.
//
// Text: a `with` snippet is found, or a `without` snippet wrongly kept, when its text with
// white space collapsed is a substring of the copy's text with white space collapsed (white
// space as Python's str.isspace has it, the measure the corpus's published figures use).
// precision = found with / (found with + kept without), recall = found with / all with.
//
// Structure, read from the page's own tree:
// - captions: figures with a caption (a figure with a figcaption, or a container with the class
//   wp-caption and an element whose class names a caption) whose image reaches the copy, and
//   of those the ones whose caption text reaches the copy's HTML too (captions stand in the
//   HTML alone, beside their images);
// - wp-caption images: images inside wp-caption containers that stand in the article (the
//   smallest element around the container that holds a `with` snippet holds no `without`
//   snippet), and of those the ones that reach the copy. Images with no source but a data: URL
//   (placeholders for scripts) count in neither figure.
//
// --misses lists every missed and wrongly kept snippet; --figures every caption and image
// missed; --page FILE prints that page's copy (text, then HTML) and its snippets. --without
// RULE,... leaves rules of the main-content pass out; --each-rule scores once more without each
// rule in turn and prints what it is worth.
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "article/article.hpp"
#include "html/decode.hpp"
#include "article/internal/document.hpp"
#include "article/internal/extract.hpp"
#include "article/internal/figures.hpp"
#include "article/internal/main_content.hpp"
#include "article/internal/parse.hpp"
#include "webpage/internal/metadata.hpp"

namespace {

using stowlet::article::Attr;
using stowlet::article::Document;
using stowlet::article::NO_NODE;
using stowlet::article::Tag;

// The code point at `at` and its length in bytes; a byte that starts no valid sequence counts
// as itself.
std::pair<char32_t, std::size_t> code_point(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
  if (at + length > text.size()) return {byte, 1};
  char32_t value = length == 1 ? byte : byte & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  return {value, length};
}

// Python's str.isspace.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// White space collapsed to one space and trimmed; with `keep_spaces` false, removed.
std::string normalise(std::string_view text, bool keep_spaces = true) {
  std::string out;
  out.reserve(text.size());
  bool space = false;
  for (std::size_t at = 0; at < text.size();) {
    const auto [c, length] = code_point(text, at);
    if (is_space(c)) {
      space = true;
    } else {
      if (space && keep_spaces && !out.empty()) out += ' ';
      space = false;
      out.append(text.substr(at, length));
    }
    at += length;
  }
  return out;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

bool has_class_word(const Document& document, std::uint32_t node, std::string_view word) {
  const std::string_view value = document.attribute(node, Attr::Class);
  std::size_t at = 0;
  while (at < value.size()) {
    while (at < value.size() && value[at] == ' ') ++at;
    std::size_t end = value.find(' ', at);
    if (end == std::string_view::npos) end = value.size();
    if (value.substr(at, end - at) == word) return true;
    at = end;
  }
  return false;
}

bool class_names_caption(const Document& document, std::uint32_t node) {
  const std::string_view value = document.attribute(node, Attr::Class);
  return value.find("caption") != std::string_view::npos && !has_class_word(document, node, "wp-caption");
}

std::uint32_t end_of(const Document& document, std::uint32_t node) {
  std::uint32_t end = node + 1;
  while (end < document.nodes.size() && document.nodes[end].parent != NO_NODE && document.nodes[end].parent >= node) {
    ++end;
  }
  return end;
}

// The subtree's text without white space.
std::string text_of(const Document& document, std::uint32_t node) {
  std::string text;
  for (std::uint32_t i = node, end = end_of(document, node); i < end; ++i) {
    if (document.nodes[i].tag == Tag::Text) text += document.text(document.nodes[i]);
  }
  return normalise(text, false);
}

// The file name an image's URL ends in, or the whole value when it has none.
std::string_view image_name(std::string_view url) {
  url = url.substr(0, std::min(url.find('?'), url.find('#')));
  while (url.ends_with('/')) url.remove_suffix(1);
  const std::size_t slash = url.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? url : url.substr(slash + 1);
  return name.size() >= 3 ? name : url;
}

bool image_reaches(const Document& document, std::uint32_t image, const std::vector<std::string>& copy_images) {
  for (const Attr attr :
       {Attr::Src, Attr::DataSrc, Attr::DataLazySrc, Attr::DataOriginal, Attr::Srcset, Attr::DataSrcset}) {
    std::string_view value = document.attribute(image, attr);
    if (attr == Attr::Srcset || attr == Attr::DataSrcset) value = value.substr(0, value.find(' '));
    if (value.empty() || value.starts_with("data:")) continue;
    const std::string_view name = image_name(value);
    if (name.empty()) continue;
    for (const std::string& src : copy_images) {
      if (src.find(name) != std::string::npos) return true;
    }
  }
  return false;
}

// The text of the copy's HTML, tags left out and the five escapes undone: captions are written in
// the HTML alone.
std::string html_text(std::string_view html) {
  std::string text;
  for (std::size_t at = 0; at < html.size();) {
    if (html[at] == '<') {
      at = std::min(html.find('>', at), html.size() - 1) + 1;
      continue;
    }
    if (html[at] == '&') {
      bool known = false;
      for (const auto& [entity, c] : {std::pair{"&amp;", '&'}, std::pair{"&lt;", '<'}, std::pair{"&gt;", '>'},
                                      std::pair{"&quot;", '"'}, std::pair{"&apos;", '\''}}) {
        if (html.substr(at).starts_with(entity)) {
          text += c;
          at += std::strlen(entity);
          known = true;
          break;
        }
      }
      if (known) continue;
    }
    text += html[at++];
  }
  return text;
}

std::vector<std::string> images_of(std::string_view html) {
  std::vector<std::string> images;
  for (std::size_t at = html.find("<img src=\""); at != std::string_view::npos; at = html.find("<img src=\"", at + 1)) {
    const std::size_t begin = at + 10;
    images.emplace_back(html.substr(begin, html.find('"', begin) - begin));
  }
  return images;
}

struct Counts {
  std::size_t pages = 0, copies = 0;
  std::size_t found = 0, missed = 0, kept = 0;
  std::size_t captioned = 0, captions_kept = 0;
  std::size_t wp_images = 0, wp_images_kept = 0;
};

struct Options {
  bool misses = false;
  bool figures = false;
  bool each_rule = false;
  std::string page;
  stowlet::article::RuleSwitches switches;
};

// One page's snippets and structure figures.
struct Page {
  const Document& document;
  std::string_view file;
  std::vector<std::string> with, without;            // white space collapsed
  std::vector<std::string> with_bare, without_bare;  // white space removed
};

// The figures of item 8 on one page, added to `counts`.
void score_structure(const Page& page, const stowlet::article::Article* copy, bool show, Counts& counts) {
  const Document& document = page.document;
  const std::vector<std::string> copy_images = copy ? images_of(copy->html) : std::vector<std::string>{};
  const std::string copy_text = copy ? normalise(html_text(copy->html), false) : std::string();
  std::uint32_t skip_until = 0;  // inside a container already counted
  for (std::uint32_t i = 1; i < document.nodes.size(); ++i) {
    if (i < skip_until) continue;
    const Tag tag = document.nodes[i].tag;
    const bool wp = has_class_word(document, i, "wp-caption");
    if (tag != Tag::Figure && !wp) continue;
    const std::uint32_t end = end_of(document, i);
    skip_until = end;
    std::vector<std::uint32_t> images;
    std::uint32_t caption = NO_NODE;
    for (std::uint32_t j = i + 1; j < end; ++j) {
      const Tag inner = document.nodes[j].tag;
      if (inner == Tag::Img && stowlet::article::has_image_source(document, j)) images.push_back(j);
      if (caption == NO_NODE && (inner == Tag::Figcaption || (wp && class_names_caption(document, j)))) caption = j;
    }
    if (images.empty()) continue;
    bool reaches = false;
    for (const std::uint32_t image : images) reaches = reaches || image_reaches(document, image, copy_images);
    const std::string caption_text = caption == NO_NODE ? std::string() : text_of(document, caption);
    if (!caption_text.empty() && reaches) {
      ++counts.captioned;
      const bool kept = copy_text.find(caption_text) != std::string::npos;
      counts.captions_kept += kept;
      if (show && !kept)
        std::printf("caption  %.*s: %.100s\n", static_cast<int>(page.file.size()), page.file.data(),
                    caption_text.c_str());
    }
    if (!wp) continue;
    // In the article: the smallest element around the container that holds a `with` snippet
    // holds no `without` snippet.
    bool in_article = false;
    for (std::uint32_t up = document.nodes[i].parent; up != NO_NODE; up = document.nodes[up].parent) {
      const std::string around = text_of(document, up);
      bool holds_with = false;
      for (const std::string& w : page.with_bare)
        holds_with = holds_with || (!w.empty() && around.find(w) != std::string::npos);
      if (!holds_with) continue;
      in_article = true;
      for (const std::string& w : page.without_bare) {
        in_article = in_article && (w.empty() || around.find(w) == std::string::npos);
      }
      break;
    }
    if (!in_article) continue;
    for (const std::uint32_t image : images) {
      ++counts.wp_images;
      const bool kept = image_reaches(document, image, copy_images);
      counts.wp_images_kept += kept;
      if (show && !kept) {
        std::printf("image    %.*s: %.100s\n", static_cast<int>(page.file.size()), page.file.data(),
                    std::string(document.attribute(image, Attr::Src)).c_str());
      }
    }
  }
}

void score_copy(const Page& page, const std::optional<stowlet::article::Article>& copy, const Options& options,
                bool show, Counts& counts) {
  ++counts.pages;
  counts.copies += copy.has_value();
  const std::string text = copy ? normalise(copy->text) : std::string();
  const bool list = show && (options.misses || !options.page.empty());
  const int width = static_cast<int>(page.file.size());
  for (const std::string& snippet : page.with) {
    const bool found = text.find(snippet) != std::string::npos;
    (found ? counts.found : counts.missed) += 1;
    if (list && !found) std::printf("missed   %.*s: %.100s\n", width, page.file.data(), snippet.c_str());
  }
  for (const std::string& snippet : page.without) {
    const bool kept = text.find(snippet) != std::string::npos;
    counts.kept += kept;
    if (list && kept) std::printf("kept     %.*s: %.100s\n", width, page.file.data(), snippet.c_str());
  }
  score_structure(page, copy ? &*copy : nullptr, show && (options.figures || !options.page.empty()), counts);
}

// Where a snippet stands in the page: the deepest element whose text holds it, as a path of
// tag names with their classes and ids.
constexpr std::string_view TAG_NAMES[] = {
    "#text",  "*",       "a",       "abbr",       "address",  "article", "aside", "b",       "blockquote", "body",
    "br",     "caption", "center",  "cite",       "code",     "dd",      "del",   "details", "dfn",        "div",
    "dl",     "dt",      "em",      "figcaption", "figure",   "footer",  "form",  "h1",      "h2",         "h3",
    "h4",     "h5",      "h6",      "header",     "hr",       "html",    "i",     "img",     "ins",        "kbd",
    "li",     "main",    "mark",    "nav",        "noscript", "ol",      "p",     "picture", "pre",        "q",
    "rp",     "rt",      "ruby",    "s",          "samp",     "section", "small", "source",  "span",       "strike",
    "strong", "sub",     "summary", "sup",        "table",    "tbody",   "td",    "tfoot",   "th",         "thead",
    "time",   "tr",      "u",       "ul",         "var"};

std::string path_to(const Document& document, std::uint32_t node) {
  std::vector<std::string> steps;
  for (std::uint32_t i = node; i != 0 && i != NO_NODE; i = document.nodes[i].parent) {
    const auto tag = static_cast<std::size_t>(document.nodes[i].tag);
    std::string step(tag < std::size(TAG_NAMES) ? TAG_NAMES[tag] : "?");
    if (const auto id = document.attribute(i, Attr::Id); !id.empty()) step += "#" + std::string(id);
    if (const auto cls = document.attribute(i, Attr::Class); !cls.empty()) step += "." + std::string(cls);
    steps.push_back(step.substr(0, 60));
  }
  std::string path;
  for (std::size_t k = steps.size(); k-- > 0;) path += (path.empty() ? "" : " > ") + steps[k];
  return path + " [" + std::to_string(node) + "]";
}

std::string path_of(const Document& document, std::string_view bare_snippet) {
  std::uint32_t deepest = NO_NODE;
  for (std::uint32_t i = 1; i < document.nodes.size(); ++i) {
    if (document.nodes[i].tag != Tag::Text && text_of(document, i).find(bare_snippet) != std::string::npos) deepest = i;
  }
  if (deepest == NO_NODE) return "(not in one element)";
  return path_to(document, deepest);
}

// For --page: where each missed and wrongly kept snippet stands, and which rules decide it (those
// without which it would be found, or left out).
void trace_snippets(const Page& page, const stowlet::article::Source& source, const Options& options) {
  const auto rules = stowlet::article::rule_names();
  std::vector<std::string> variants;  // each rule's copy, white space collapsed
  for (const std::string_view rule : rules) {
    stowlet::article::RuleSwitches switches = options.switches;
    switches.off.emplace_back(rule);
    const auto copy = stowlet::article::extract_from_document(page.document, source, switches);
    variants.push_back(copy ? normalise(copy->text) : std::string());
  }
  const auto copy = stowlet::article::extract_from_document(page.document, source, options.switches);
  const std::string text = copy ? normalise(copy->text) : std::string();
  if (const auto content = stowlet::article::find_main_content(page.document, source.title, options.switches)) {
    std::printf("root  %s\n", path_to(page.document, content->root).c_str());
  }
  auto trace = [&](const std::string& snippet, const std::string& bare, bool wanted) {
    const bool found = text.find(snippet) != std::string::npos;
    if (found == wanted) return;
    std::printf("%s %.80s\n  at    %s\n  rules", wanted ? "missed" : "kept  ", snippet.c_str(),
                path_of(page.document, bare).c_str());
    for (std::size_t r = 0; r < rules.size(); ++r) {
      if ((variants[r].find(snippet) != std::string::npos) != found) std::printf(" %s", std::string(rules[r]).c_str());
    }
    std::printf("\n");
  };
  for (std::size_t k = 0; k < page.with.size(); ++k) trace(page.with[k], page.with_bare[k], true);
  for (std::size_t k = 0; k < page.without.size(); ++k) trace(page.without[k], page.without_bare[k], false);
}

double ratio(std::size_t part, std::size_t whole) {
  return whole == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(whole);
}

double f_of(const Counts& counts) {
  const double precision = ratio(counts.found, counts.found + counts.kept);
  const double recall = ratio(counts.found, counts.found + counts.missed);
  return precision + recall > 0 ? 2 * precision * recall / (precision + recall) : 0.0;
}

std::vector<std::string> split(std::string_view list) {
  std::vector<std::string> names;
  for (std::size_t at = 0; at <= list.size();) {
    const std::size_t comma = std::min(list.find(',', at), list.size());
    if (comma > at) names.emplace_back(list.substr(at, comma - at));
    at = comma + 1;
  }
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  int at = 1;
  for (; at < argc; ++at) {
    if (std::strcmp(argv[at], "--misses") == 0) {
      options.misses = true;
    } else if (std::strcmp(argv[at], "--figures") == 0) {
      options.figures = true;
    } else if (std::strcmp(argv[at], "--each-rule") == 0) {
      options.each_rule = true;
    } else if (std::strcmp(argv[at], "--page") == 0 && at + 1 < argc) {
      options.page = argv[++at];
    } else if (std::strcmp(argv[at], "--without") == 0 && at + 1 < argc) {
      options.switches.off = split(argv[++at]);
    } else {
      break;
    }
  }
  if (at + 1 != argc) {
    std::fprintf(stderr,
                 "usage: article_score [--misses] [--figures] [--page FILE] [--without RULE,...] [--each-rule] "
                 "CORPUS_DIR\n");
    return 2;
  }
  const std::vector<std::string_view> rules = stowlet::article::rule_names();
  for (const std::string& name : options.switches.off) {
    if (std::find(rules.begin(), rules.end(), name) == rules.end()) {
      std::fprintf(stderr, "article_score: no rule %s\n", name.c_str());
      return 2;
    }
  }
  const std::filesystem::path corpus = argv[at];
  boost::json::error_code error;
  const boost::json::value labels = boost::json::parse(read_file(corpus / "evaldata.json"), error);
  if (error || !labels.is_object()) {
    std::fprintf(stderr, "article_score: cannot read %s\n", (corpus / "evaldata.json").c_str());
    return 1;
  }

  // Variant 0 is the extraction as asked; with --each-rule, variant k + 1 leaves rule k out too.
  std::vector<stowlet::article::RuleSwitches> variants{options.switches};
  if (options.each_rule) {
    for (const std::string_view rule : rules) {
      variants.push_back(options.switches);
      variants.back().off.emplace_back(rule);
    }
  }
  std::vector<Counts> counts(variants.size());
  for (const auto& [url, value] : labels.as_object()) {
    const boost::json::object& item = value.as_object();
    const std::string file(item.at("file").as_string());
    if (!options.page.empty() && file != options.page) continue;
    const std::string body = read_file(corpus / "pages" / file);
    const Document document = stowlet::article::parse_document(stowlet::html::decode_page(
        std::string_view(body).substr(0, std::min(body.size(), stowlet::article::MAX_PAGE_SIZE)), "text/html"));
    Page page{document, file, {}, {}, {}, {}};
    // The entry's title, as the fetch finds it.
    stowlet::webpage::MetadataExtractor metadata(stowlet::html::MAX_TEXT_SIZE, "text/html");
    metadata.feed(body);
    const std::string title = metadata.finish().title.value_or(std::string());
    for (const auto& s : item.at("with").as_array()) {
      page.with.push_back(normalise(std::string_view(s.as_string())));
      page.with_bare.push_back(normalise(std::string_view(s.as_string()), false));
    }
    for (const auto& s : item.at("without").as_array()) {
      page.without.push_back(normalise(std::string_view(s.as_string())));
      page.without_bare.push_back(normalise(std::string_view(s.as_string()), false));
    }
    for (std::size_t v = 0; v < variants.size(); ++v) {
      const auto copy =
          stowlet::article::extract_from_document(document, {std::string_view(url), {}, title}, variants[v]);
      if (v == 0 && !options.page.empty()) {
        std::printf("%s\n\ntext:\n%s\n\nhtml:\n%s\n\n", std::string(url).c_str(), copy ? copy->text.c_str() : "None",
                    copy ? copy->html.c_str() : "None");
      }
      score_copy(page, copy, options, v == 0, counts[v]);
    }
    if (!options.page.empty()) trace_snippets(page, {std::string_view(url), {}, title}, options);
  }
  if (counts[0].pages == 0) {
    std::fprintf(stderr, "article_score: no page %s in the corpus\n", options.page.c_str());
    return 1;
  }
  const Counts& all = counts[0];
  std::printf("pages %zu (copy in %zu)  snippets found %zu, missed %zu, wrongly kept %zu\n", all.pages, all.copies,
              all.found, all.missed, all.kept);
  std::printf("precision %.3f  recall %.3f  F %.3f\n", ratio(all.found, all.found + all.kept),
              ratio(all.found, all.found + all.missed), f_of(all));
  std::printf("captions kept %zu of %zu captioned figures whose image reaches the copy (%.1f%%)\n", all.captions_kept,
              all.captioned, 100 * ratio(all.captions_kept, all.captioned));
  std::printf("wp-caption images in the article reaching the copy %zu of %zu (%.1f%%)\n", all.wp_images_kept,
              all.wp_images, 100 * ratio(all.wp_images_kept, all.wp_images));
  for (std::size_t v = 1; v < variants.size(); ++v) {
    const Counts& c = counts[v];
    std::printf("without %-42s P %.4f  R %.4f  F %.4f (%+.4f)  captions %zu/%zu  wp-caption %zu/%zu\n",
                std::string(rules[v - 1]).c_str(), ratio(c.found, c.found + c.kept), ratio(c.found, c.found + c.missed),
                f_of(c), f_of(c) - f_of(all), c.captions_kept, c.captioned, c.wp_images_kept, c.wp_images);
  }
  return 0;
}
