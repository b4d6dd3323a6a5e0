// Fetches a small page, then three 200 MB ones, from a loopback server that streams them without
// holding them, and compares the process's peak resident size (getrusage) after each with the
// small page's: ordinary markup, a title that runs on for the whole body and a content attribute
// value that does. The body passes through the fetcher's 16 KiB buffer into the metadata
// extraction, and every text the extraction keeps is bounded, so no page may raise the peak by
// more than 1 MiB. Exits 1 when one does, or when a fetch fails or finds the wrong metadata.
#include <sys/resource.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/utf8.hpp"
#include "support/page_server.hpp"
#include "webpage/fetch.hpp"
#include "html/html_tokenizer.hpp"

namespace {

using namespace std::chrono_literals;
using stowlet::test::PageServer;
using stowlet::test::Reply;
using stowlet::html::MAX_TEXT_SIZE;
using stowlet::webpage::WebPage;

constexpr std::uint64_t BLOCK_SIZE = 64 * 1024;
constexpr std::uint64_t BLOCKS = 3200;  // 200 MiB of body
constexpr long ALLOWED_GROWTH_KIB = 1024;

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// 64 KiB made of `unit` repeated, padded with spaces.
std::string block(const std::string& unit) {
  std::string text;
  while (text.size() + unit.size() <= BLOCK_SIZE) text += unit;
  text.append(BLOCK_SIZE - text.size(), ' ');
  return text;
}

// Ordinary markup: tags with attributes, text, references and comments.
const std::string MARKUP =
    "<div class=\"entry\" data-id=\"42\"><p>Lorem ipsum dolor sit amet &amp; more, "
    "<a href=\"/x?a=1&amp;b=2\">link</a> <!-- note --> <b>bold</b></p></div>\n";
// Text without markup or quotes, with two-byte characters so that the limit may fall inside one.
const std::string PROSE = "Caf\xC3\xA9 cr\xC3\xA8me, d\xC3\xA9j\xC3\xA0 vu; the same again and again. ";

Reply page(const std::string& start, const std::string& unit, std::uint64_t blocks, const std::string& end) {
  const std::uint64_t length = start.size() + blocks * BLOCK_SIZE + end.size();
  Reply reply;
  reply.send("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(length) +
             "\r\n\r\n" + start);
  reply.send_repeated(block(unit), blocks);
  reply.send(end);
  return reply;
}

Reply markup_page(std::uint64_t blocks) {
  return page("<!DOCTYPE html><html><head><title>Large page</title></head><body>\n", MARKUP, blocks,
              "<meta name=\"description\" content=\"found at the very end\"></body></html>\n");
}

bool markup_found(const WebPage& found) {
  return found.title == "Large page" && found.description == "found at the very end";
}

// A kept text cut at the limit: valid UTF-8, no longer than the limit and at most a character
// shorter, made of the repeated unit.
bool cut_at_limit(const std::optional<std::string>& text) {
  return text && text->size() <= MAX_TEXT_SIZE && text->size() + 3 >= MAX_TEXT_SIZE &&
         stowlet::base::is_valid_utf8(*text) && text->starts_with(PROSE);
}

bool fetch(const std::string& url, std::chrono::milliseconds deadline, const std::function<bool(const WebPage&)>& check,
           double* seconds) {
  stowlet::webpage::FetchOptions options;
  options.deadline = deadline;
  const auto start = std::chrono::steady_clock::now();
  const auto result = stowlet::webpage::fetch_page(url, options);
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!result) {
    fmt::print(stderr, "fetch of {} failed: {}\n", url, result.error().text());
    return false;
  }
  if (!check(*result)) {
    fmt::print(stderr, "fetch of {} found the wrong metadata\n", url);
    return false;
  }
  return true;
}

}  // namespace

int main() {
  struct Large {
    const char* what;
    std::string path;
    std::function<bool(const WebPage&)> check;
  };
  const std::vector<Large> larges = {
      {"ordinary markup", "/large", markup_found},
      {"one endless <title>", "/endless-title", [](const WebPage& found) { return cut_at_limit(found.title); }},
      {"one endless content value", "/endless-content",
       [](const WebPage& found) { return cut_at_limit(found.description) && found.title == "Endless content"; }},
  };
  PageServer server(stowlet::test::routes({
      {"/small", markup_page(1)},
      {"/large", markup_page(BLOCKS)},
      {"/endless-title", page("<!DOCTYPE html><html><head><title>", PROSE, BLOCKS, "</title></head></html>\n")},
      {"/endless-content", page("<!DOCTYPE html><html><head><title>Endless content</title>"
                                "<meta name=\"description\" content=\"",
                                PROSE, BLOCKS, "\"></head></html>\n")},
  }));
  double seconds = 0;
  // Warm up: the first fetches grow the allocator's arenas to their working size.
  for (int i = 0; i < 3; ++i) {
    if (!fetch(server.url("/small"), 15s, markup_found, &seconds)) return 1;
  }
  const long small = peak_rss_kib();
  fmt::print("small page: peak RSS {} KiB\n", small);
  const double megabytes = static_cast<double>(BLOCKS * BLOCK_SIZE) / (1024.0 * 1024.0);
  bool within = true;
  for (const Large& large : larges) {
    // The production deadline is 15 s; the measurement is about memory, so a slow machine
    // gets more time here.
    if (!fetch(server.url(large.path), 300s, large.check, &seconds)) return 1;
    const long peak = peak_rss_kib();
    fmt::print("{:.0f} MiB page, {}: peak RSS {} KiB (growth {} KiB, allowed {} KiB), {:.2f} s, {:.0f} MiB/s\n",
               megabytes, large.what, peak, peak - small, ALLOWED_GROWTH_KIB, seconds, megabytes / seconds);
    within = within && peak - small <= ALLOWED_GROWTH_KIB;
  }
  return within ? 0 : 1;
}
