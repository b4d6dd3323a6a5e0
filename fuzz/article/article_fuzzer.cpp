// Extracts the readable copy of arbitrary bytes as a page and checks the clean subset as an
// invariant, not only the absence of crashes: the HTML, parsed again, holds only the allowed
// elements and attributes, every URL is http, https or (for links) mailto, the HTML and the
// text are valid UTF-8, and the HTML is within its size limit. The first input byte picks the
// charset the page is served with, the second a small size limit, so that short inputs reach
// the cut.
//
// Run: build/fuzz/fuzz/article/fuzz_article -dict=fuzz/html_tokenizer/html.dict \
//        <scratch corpus dir> fuzz/article/corpus
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "article/article.hpp"
#include "article/internal/content_writer.hpp"
#include "article/internal/main_content.hpp"
#include "article/internal/page_url.hpp"
#include "article/internal/parse.hpp"
#include "html/decode.hpp"
#include "base/utf8.hpp"

namespace {

namespace article = stowlet::article;

[[noreturn]] void fail(const char* what, std::string_view html) {
  std::fprintf(stderr, "%s\n%.*s\n", what, static_cast<int>(std::min<std::size_t>(html.size(), 4096)), html.data());
  std::abort();
}

bool is_safe_url(std::string_view url, bool link) {
  return url.starts_with("http://") || url.starts_with("https://") || (link && url.starts_with("mailto:"));
}

// Walks the re-parsed tree without recursion. The parser adds html and body around any
// fragment (and p around loose text), which are not from our output.
void check_tree(xmlNodePtr root, std::string_view html) {
  std::vector<xmlNodePtr> stack{root};
  while (!stack.empty()) {
    xmlNodePtr node = stack.back();
    stack.pop_back();
    for (xmlNodePtr child = node->children; child != nullptr; child = child->next) stack.push_back(child);
    if (node->type != XML_ELEMENT_NODE) continue;
    const std::string_view name = reinterpret_cast<const char*>(node->name);
    if (name != "html" && name != "body" && !article::is_allowed_element(name)) fail("element not allowed", html);
    for (xmlAttrPtr attribute = node->properties; attribute != nullptr; attribute = attribute->next) {
      const std::string_view attribute_name = reinterpret_cast<const char*>(attribute->name);
      if (!article::is_allowed_attribute(name, attribute_name)) fail("attribute not allowed", html);
      if (attribute_name == "href" || attribute_name == "src") {
        xmlChar* value = xmlNodeListGetString(node->doc, attribute->children, 1);
        const bool safe =
            value != nullptr && is_safe_url(reinterpret_cast<const char*>(value), attribute_name == "href");
        xmlFree(value);
        if (!safe) fail("URL not allowed", html);
      }
    }
  }
}

void check(const article::Article& copy, std::size_t limit) {
  if (copy.html.size() > limit) fail("content over its size limit", copy.html);
  if (!stowlet::base::is_valid_utf8(copy.html) || !stowlet::base::is_valid_utf8(copy.text)) {
    fail("not UTF-8", copy.html);
  }
  htmlDocPtr document = htmlReadMemory(
      copy.html.data(), static_cast<int>(copy.html.size()), nullptr, "UTF-8",
      HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET | HTML_PARSE_NOIMPLIED);
  if (document == nullptr) {
    if (!copy.html.empty()) fail("content does not parse", copy.html);
    return;
  }
  check_tree(reinterpret_cast<xmlNodePtr>(document), copy.html);
  xmlFreeDoc(document);
}

constexpr std::array<std::string_view, 4> CONTENT_TYPES{
    "text/html", "text/html; charset=utf-8", "text/html; charset=windows-1252", "text/html; charset=shift_jis"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view content_type = CONTENT_TYPES[data[0] % CONTENT_TYPES.size()];
  const std::size_t small_limit = 256 + static_cast<std::size_t>(data[1]) * 16;
  const std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);
  constexpr std::string_view url = "https://example.org/dir/page?x=1";

  // Without a time limit: a slow input is the fuzzer's to report, as a time-out.
  article::ExtractLimits limits;
  limits.time_limit = std::chrono::hours(1);
  const auto extracted = article::extract_article(body, {url, content_type}, limits);
  if (!extracted) fail("copy stopped", extracted.error().text());
  if (const auto& copy = *extracted) {
    check(*copy, article::MAX_CONTENT_SIZE);
    if (copy->text.empty()) fail("content without text", copy->html);
  }

  // The same steps with a small size limit, to reach the cut.
  const std::string html = stowlet::html::decode_page(body, content_type);
  const article::Document document = article::parse_document(html);
  if (const auto content = article::find_main_content(document)) {
    const article::UrlResolver urls(url, document.base_href);
    check(article::write_content(document, *content, urls, small_limit), small_limit);
  }
  return 0;
}
