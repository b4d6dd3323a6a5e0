#include "article/article.hpp"

#include "article/internal/block_scores.hpp"
#include "article/internal/selection.hpp"

#include "article/internal/budget.hpp"
#include "article/internal/content_writer.hpp"
#include "html/decode.hpp"
#include "article/internal/extract.hpp"
#include "article/internal/json_ld.hpp"
#include "article/internal/main_content.hpp"
#include "article/internal/parse.hpp"

namespace stowlet::article {
namespace {

// The JSON-LD articleBody replaces the content found in the markup when it is this many times
// longer: the markup then holds a teaser or nothing.
constexpr std::size_t JSON_LD_PREFERRED_RATIO = 2;
// An articleBody shorter than this is a summary, not the text.
constexpr std::size_t MIN_JSON_LD_BODY = 200;

}  // namespace

std::expected<std::optional<Article>, ExtractError> extract_article(std::string_view body, const Source& source,
                                                                    const ExtractLimits& limits) {
  const Budget budget(limits);
  body = body.substr(0, std::min(body.size(), MAX_PAGE_SIZE));
  const auto document = parse_document(html::decode_page(body, source.content_type), budget);
  if (!document) return std::unexpected(*budget.exceeded());
  auto article = extract_from_document(*document, source);
  // Finding and writing the content take a fraction of the parse's time: looked at once after.
  if (const auto exceeded = budget.exceeded()) return std::unexpected(*exceeded);
  return article;
}

std::optional<Article> clean_article(std::string_view html, std::string_view page_url) {
  // An imported file is as hostile as a page: the same size and time limits.
  const Budget budget(ExtractLimits{});
  html = html.substr(0, std::min(html.size(), MAX_PAGE_SIZE));
  const auto parsed = parse_document(html::decode_page(html, "text/html; charset=utf-8"), budget);
  if (!parsed) return std::nullopt;
  const Document& document = *parsed;
  // Nothing is left out: the other tool chose the content, this only cleans it. Its figures
  // are found as a page's are, so their captions stay (a copy exported and imported again).
  const Scores scores = score_blocks(document, Reading{}, RuleSwitches{});
  const MainContent whole = Selection(scores, 0).take();
  Article article = write_content(document, whole, UrlResolver(page_url, document.base_href));
  if (article.text.empty()) return std::nullopt;
  return article;
}

std::optional<Article> extract_from_document(const Document& document, const Source& source,
                                             const RuleSwitches& switches) {
  const UrlResolver urls(source.url, document.base_href);
  const auto content = find_main_content(document, source.title, switches);
  const std::string json_body = json_ld_article_body(document.json_ld);
  if (json_body.size() >= MIN_JSON_LD_BODY &&
      (!content || json_body.size() > JSON_LD_PREFERRED_RATIO * content->text_size * 2)) {
    // text_size counts characters without white space; the body's bytes are about twice that
    // for most scripts, hence the factor of two.
    Article article = write_paragraphs(json_body, urls);
    if (!article.text.empty()) return article;
  }
  if (!content) return std::nullopt;
  Article article = write_content(document, *content, urls);
  if (article.text.empty()) return std::nullopt;
  return article;
}

}  // namespace stowlet::article
