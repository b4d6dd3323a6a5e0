// Fetches a small page, then a 200 MB one, from a loopback server that streams it without
// holding it, and compares the process's peak resident size (getrusage) after each. The body
// passes through the fetcher's 16 KiB buffer into the metadata extraction, so the large page
// must not raise the peak by more than 1 MiB. Exits 1 when it does, or when a fetch fails.
#include <sys/resource.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "support/page_server.hpp"
#include "webpage/fetch.hpp"

namespace {

using namespace std::chrono_literals;
using stowlet::test::PageServer;
using stowlet::test::Reply;

constexpr std::uint64_t BLOCK_SIZE = 64 * 1024;
constexpr std::uint64_t BLOCKS = 3200;  // 200 MiB of body
constexpr long ALLOWED_GROWTH_KIB = 1024;

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// 64 KiB of ordinary markup: tags with attributes, text, references and comments.
std::string block() {
  const std::string unit =
      "<div class=\"entry\" data-id=\"42\"><p>Lorem ipsum dolor sit amet &amp; more, "
      "<a href=\"/x?a=1&amp;b=2\">link</a> <!-- note --> <b>bold</b></p></div>\n";
  std::string text;
  while (text.size() + unit.size() <= BLOCK_SIZE) text += unit;
  text.append(BLOCK_SIZE - text.size(), ' ');
  return text;
}

Reply page(std::uint64_t blocks) {
  const std::string start = "<!DOCTYPE html><html><head><title>Large page</title></head><body>\n";
  const std::string end = "<meta name=\"description\" content=\"found at the very end\"></body></html>\n";
  const std::uint64_t length = start.size() + blocks * BLOCK_SIZE + end.size();
  Reply reply;
  reply.send("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
             std::to_string(length) + "\r\n\r\n" + start);
  reply.send_repeated(block(), blocks);
  reply.send(end);
  return reply;
}

bool fetch(const std::string& url, std::chrono::milliseconds deadline, double* seconds) {
  stowlet::webpage::FetchOptions options;
  options.deadline = deadline;
  const auto start = std::chrono::steady_clock::now();
  const auto result = stowlet::webpage::fetch_page(url, options);
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!result) {
    fmt::print(stderr, "fetch of {} failed: {}\n", url, result.error().text());
    return false;
  }
  if (result->title != "Large page" || result->description != "found at the very end") {
    fmt::print(stderr, "fetch of {} found the wrong metadata\n", url);
    return false;
  }
  return true;
}

}  // namespace

int main() {
  PageServer server(stowlet::test::routes({{"/small", page(1)}, {"/large", page(BLOCKS)}}));
  double seconds = 0;
  // Warm up: the first fetches grow the allocator's arenas to their working size.
  for (int i = 0; i < 3; ++i) {
    if (!fetch(server.url("/small"), 15s, &seconds)) return 1;
  }
  const long small = peak_rss_kib();
  // The production deadline is 15 s; the measurement is about memory, so a slow machine
  // gets more time here.
  if (!fetch(server.url("/large"), 300s, &seconds)) return 1;
  const long large = peak_rss_kib();
  const double megabytes = static_cast<double>(BLOCKS * BLOCK_SIZE) / (1024.0 * 1024.0);
  fmt::print("small page: peak RSS {} KiB\n", small);
  fmt::print("{:.0f} MiB page: peak RSS {} KiB (growth {} KiB, allowed {} KiB), {:.2f} s, {:.0f} MiB/s\n", megabytes,
             large, large - small, ALLOWED_GROWTH_KIB, seconds, megabytes / seconds);
  return large - small <= ALLOWED_GROWTH_KIB ? 0 : 1;
}
