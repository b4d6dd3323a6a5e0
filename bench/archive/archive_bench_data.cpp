// Writes FEED and ARCHIVE for the archive's benchmarks: COUNT entries (default 10000) made from
// the pages in PAGES_DIR (each page's readable copy, used again in turn under a new address),
// dated one minute apart, all of them in the feed without their copies and in the archive with
// them, as a long-running service with STOWLET_CONTENT=none and an archive would hold them.
//
// Usage: archive_bench_data PAGES_DIR FEED ARCHIVE [COUNT]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "archive/archive.hpp"
#include "article/article.hpp"
#include "feed/feed.hpp"

namespace {

using namespace stowlet;

struct Copy {
  std::string title;
  archive::Copy copy;
};

// The copy's first line, cut, for a title.
std::string title_of(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  if (line.size() > 80) line.resize(80);
  while (!line.empty() && (static_cast<unsigned char>(line.back()) & 0xC0) == 0x80) line.pop_back();
  if (!line.empty() && static_cast<unsigned char>(line.back()) >= 0xC0) line.pop_back();
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s PAGES_DIR FEED ARCHIVE [COUNT]\n", argv[0]);
    return 2;
  }
  const std::size_t count = argc > 4 ? std::stoul(argv[4]) : 10000;
  std::vector<Copy> copies;
  std::vector<std::filesystem::path> pages;
  for (const auto& file : std::filesystem::directory_iterator(argv[1])) pages.push_back(file.path());
  std::sort(pages.begin(), pages.end());
  for (const auto& page : pages) {
    std::ifstream in(page, std::ios::binary);
    const std::string body{std::istreambuf_iterator<char>(in), {}};
    const std::string url = "https://pages.example/" + page.stem().string();
    auto found = article::extract_article(body, {url, ""});
    if (found && *found) {
      auto& copy = **found;
      copies.push_back({title_of(copy.text), {std::move(copy.html), std::move(copy.text)}});
    }
  }
  if (copies.empty()) {
    std::fprintf(stderr, "no readable copies in %s\n", argv[1]);
    return 1;
  }

  const auto start = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - std::chrono::minutes(count);
  auto feed = feed::Feed::create(argv[2]).value();
  std::vector<archive::Entry> entries;
  std::size_t copy_bytes = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Copy& copy = copies[i % copies.size()];
    const std::string url = fmt::format("https://pages.example/{}/{}", i / copies.size(), i % copies.size());
    const feed::Instant at = start + std::chrono::minutes(i);
    const auto parsed = boost::urls::parse_uri(url).value();
    const auto added = feed.add_link(parsed, feed::PageInfo{copy.title + fmt::format(" ({})", i), std::nullopt,
                                                            std::nullopt, std::nullopt},
                                     [at] { return at; });
    if (!added) return 1;
    const auto& written = feed.document.entries.back();
    archive::Entry entry;
    entry.id = written.id;
    entry.url = url;
    entry.title = written.title.value;
    entry.added = written.updated;
    entry.copy = copy.copy;
    copy_bytes += copy.copy.html.size() + copy.copy.text.size();
    entries.push_back(std::move(entry));
  }
  if (auto saved = feed.save(nullptr, 1024 * 1024 * 1024); !saved) {
    std::fprintf(stderr, "cannot save the feed: %s\n", saved.error().text().c_str());
    return 1;
  }
  std::filesystem::remove(argv[3]);
  auto opened = archive::Archive::open(argv[3]);
  if (!opened) {
    std::fprintf(stderr, "cannot open the archive: %s\n", opened.error().text().c_str());
    return 1;
  }
  std::vector<std::string_view> ids;
  for (const auto& entry : entries) ids.push_back(entry.id);
  const auto taken = (*opened)->take_in_feed(ids, [&](std::size_t i) { return entries[i]; });
  if (!taken) {
    std::fprintf(stderr, "cannot fill the archive: %s\n", taken.error().text().c_str());
    return 1;
  }
  std::printf("entries %zu pages %zu copies %zu copy_bytes %zu\n", count, pages.size(), copies.size(), copy_bytes);
  return 0;
}
