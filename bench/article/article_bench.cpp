// article_bench [--libxml2|--gumbo] [--texts OUT] DIR [PAGE...]: extracts the readable copy of
// every file in DIR (or of the pages named), one after the other on one thread, and prints the
// median and mean time per page, the pages per second, and the peak of allocated memory of one
// extraction against the page's size. Memory is counted by wrapping malloc and its kin, so the
// HTML parser's allocations count too. By default the page is parsed as the library parses it
// (its tree builder on the html library's tokenizer); --libxml2 and --gumbo parse with those
// instead (the rest of the extraction unchanged); --texts writes each page's text to
// OUT/<page>.txt for score_texts.py.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "article/article.hpp"
#include "html/decode.hpp"
#include "article/internal/extract.hpp"
#include "gumbo_document.hpp"

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);
void* __libc_memalign(std::size_t, std::size_t);
}

namespace {

std::atomic<std::size_t> current{0};
std::atomic<std::size_t> peak{0};

void count(void* pointer) {
  if (pointer == nullptr) return;
  const std::size_t now = current += malloc_usable_size(pointer);
  std::size_t seen = peak.load();
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
}
void uncount(void* pointer) {
  if (pointer != nullptr) current -= malloc_usable_size(pointer);
}

}  // namespace

extern "C" {
void* malloc(std::size_t size) {
  void* pointer = __libc_malloc(size);
  count(pointer);
  return pointer;
}
void* calloc(std::size_t count_, std::size_t size) {
  void* pointer = __libc_calloc(count_, size);
  count(pointer);
  return pointer;
}
void* realloc(void* old, std::size_t size) {
  uncount(old);
  void* pointer = __libc_realloc(old, size);
  count(pointer != nullptr ? pointer : (size == 0 ? nullptr : old));
  return pointer;
}
void free(void* pointer) {
  uncount(pointer);
  __libc_free(pointer);
}
void* memalign(std::size_t alignment, std::size_t size) {
  void* pointer = __libc_memalign(alignment, size);
  count(pointer);
  return pointer;
}
void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  *out = memalign(alignment, size);
  return *out == nullptr ? ENOMEM : 0;
}
}

enum class Parser { Own, Libxml2, Gumbo };

std::optional<stowlet::article::Article> extract(Parser parser, const std::string& body, const std::string& url) {
  namespace article = stowlet::article;
  if (parser == Parser::Own) {
    auto copy = article::extract_article(body, {url, "text/html"}, {std::chrono::hours(1), {}});
    return copy ? *copy : std::nullopt;
  }
  const std::string html = stowlet::html::decode_page(
      std::string_view(body).substr(0, std::min(body.size(), article::MAX_PAGE_SIZE)), "text/html");
  return article::extract_from_document(parser == Parser::Gumbo ? gumbo_document(html) : libxml2_document(html),
                                        {url, "text/html"});
}

int main(int argc, char** argv) {
  Parser parser = Parser::Own;
  std::string texts;
  int at = 1;
  for (; at < argc; ++at) {
    if (std::strcmp(argv[at], "--gumbo") == 0) {
      parser = Parser::Gumbo;
    } else if (std::strcmp(argv[at], "--libxml2") == 0) {
      parser = Parser::Libxml2;
    } else if (std::strcmp(argv[at], "--texts") == 0 && at + 1 < argc) {
      texts = argv[++at];
    } else {
      break;
    }
  }
  if (at >= argc) {
    std::fprintf(stderr, "usage: article_bench [--libxml2|--gumbo] [--texts OUT] DIR [PAGE...]\n");
    return 2;
  }
  const std::filesystem::path dir = argv[at];
  std::vector<std::filesystem::path> files;
  if (argc > at + 1) {
    for (int i = at + 1; i < argc; ++i) files.emplace_back(dir / argv[i]);
  } else {
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());

  std::vector<double> milliseconds;
  double total_ms = 0;
  double worst_ratio = 0;
  std::size_t worst_over = 0;  // the largest peak beyond ten times the page
  std::size_t found = 0;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string body = buffer.str();
    const std::string url = "https://example.org/" + file.filename().string();

    const std::size_t before = current.load();
    peak = before;
    const auto start = std::chrono::steady_clock::now();
    const auto article = extract(parser, body, url);
    const auto end = std::chrono::steady_clock::now();
    const std::size_t used = peak.load() - before;

    found += article.has_value();
    if (!texts.empty()) {
      std::ofstream out(std::filesystem::path(texts) / (file.filename().string() + ".txt"), std::ios::binary);
      if (article) out << article->text;
    }
    const double ms = std::chrono::duration<double, std::milli>(end - start).count();
    milliseconds.push_back(ms);
    total_ms += ms;
    const std::size_t size = std::max<std::size_t>(body.size(), 1);
    // Small pages cost the fixed few hundred KiB of any parse; the ratio says most for large ones.
    if (size >= 100 * 1024) worst_ratio = std::max(worst_ratio, static_cast<double>(used) / static_cast<double>(size));
    if (used > 10 * size) worst_over = std::max(worst_over, used - 10 * size);
    if (files.size() <= 5) {
      std::printf("%s: %zu bytes, %.1f ms, peak %.1f MiB (%.1fx the page), %s\n", file.filename().c_str(), body.size(),
                  ms, static_cast<double>(used) / (1 << 20), static_cast<double>(used) / static_cast<double>(size),
                  article ? "content" : "no content");
    }
  }
  if (milliseconds.empty()) return 1;
  std::sort(milliseconds.begin(), milliseconds.end());
  std::printf(
      "%s pages %zu (content in %zu)  median %.2f ms  mean %.2f ms  %.0f pages/s  "
      "peak memory at most %.1fx a page of 100 KiB or more, at most %.2f MiB beyond 10x any page\n",
      parser == Parser::Gumbo     ? "gumbo  "
      : parser == Parser::Libxml2 ? "libxml2"
                                  : "own    ",
      milliseconds.size(), found, milliseconds[milliseconds.size() / 2],
      total_ms / static_cast<double>(milliseconds.size()), 1000.0 * static_cast<double>(milliseconds.size()) / total_ms,
      worst_ratio, static_cast<double>(worst_over) / (1 << 20));
  return 0;
}
