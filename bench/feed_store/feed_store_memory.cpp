// The memory a kept 10,000-entry feed costs: the resident set after an addition through KeptFeed
// (bytes and Feed kept), above the resident set before the feed was first read, against the
// file's size. The target is at most 3 times the file's size. The feed file is made by a child
// process, so that making it leaves nothing behind in this one's heap.
//
// Run: build/bench/bench/feed_store/bench_feed_store_memory [entries]   (default 10000)
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/url/parse.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "feed/internal/atom_writer.hpp"
#include "feed/kept_feed.hpp"

namespace {

using namespace stowlet;
using namespace stowlet::feed;

constexpr int ADDS = 50;

// Kilobytes resident (VmRSS) or at the peak (VmHWM), from /proc/self/status.
long status_kb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.starts_with(prefix)) return std::stol(line.substr(prefix.size()));
  }
  return -1;
}

void make_feed(const std::filesystem::path& path, std::size_t entries) {
  const std::string description =
      "A description of the page as its meta tags give it, long enough to stand for what real "
      "pages carry: a sentence or two about the article, the video or the recipe behind the link, "
      "with the odd ampersand & and a <tag> to escape, and some non-ASCII text: café, naïve, ✓.";
  const Instant start = system_now() - std::chrono::hours{24 * 20};
  Feed feed = Feed::create(path, [&] { return start; }).value();
  for (std::size_t i = 0; i < entries; ++i) {
    const std::string url = "https://news.example.org/articles/2024/05/" + std::to_string(i) +
                            "/a-story-about-something?ref=feed&id=" + std::to_string(i);
    const Instant at = start + std::chrono::minutes{2 * i};
    if (!feed.add_link(boost::urls::parse_uri(url).value(),
                       PageInfo{"Story number " + std::to_string(i) + ": something happened",
                                description,
                                i % 3 == 0 ? "A. Writer" : std::optional<std::string>(),
                                {}},
                       [&] { return at; })) {
      std::abort();
    }
  }
  if (!feed.save()) std::abort();
}

bool add(KeptFeed& kept, const std::filesystem::path& path, int number) {
  auto feed = kept.read(path);
  if (!feed) {
    std::fprintf(stderr, "%s\n", feed.error().text().c_str());
    return false;
  }
  const auto url = boost::urls::parse_uri("https://example.com/new/" + std::to_string(number)).value();
  if (!feed->add_link(url, PageInfo{"A new page", "Its description", std::nullopt, {}})) return false;
  feed->trim();
  return kept.save(std::move(*feed)).has_value();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t entries = argc > 1 ? std::stoul(argv[1]) : 10'000;
  std::string pattern = (std::filesystem::temp_directory_path() / "stowlet-memory-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const std::filesystem::path directory = pattern;
  const std::filesystem::path path = directory / "links.xml";

  const pid_t child = ::fork();
  if (child == 0) {
    make_feed(path, entries);
    ::_exit(0);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || status != 0) return 1;
  const auto file_kb = static_cast<double>(std::filesystem::file_size(path)) / 1024;

  KeptFeed kept;
  const long idle = status_kb("VmRSS");
  bool ok = add(kept, path, 0);  // parses the file, then keeps what it saved
  const long after_parse = status_kb("VmRSS");
  const long peak_parse = status_kb("VmHWM");
  // The resident set must not creep up from one save to the next: the largest after any add.
  long kept_rss = 0;
  for (int i = 1; ok && i <= ADDS; ++i) {
    ok = add(kept, path, i);  // reuses the kept Feed
    kept_rss = std::max(kept_rss, status_kb("VmRSS"));
  }
  const long peak = status_kb("VmHWM");
  if (!ok || !kept.holds_feed()) return 1;

  std::printf("entries %zu, file %.0f KiB\n", entries, file_kb);
  std::printf("idle RSS %ld KiB\n", idle);
  std::printf("after the first add (parsed):    +%ld KiB = %.2fx the file (peak +%ld KiB = %.2fx)\n",
              after_parse - idle, (after_parse - idle) / file_kb, peak_parse - idle, (peak_parse - idle) / file_kb);
  std::printf("largest after %d more adds (kept): +%ld KiB = %.2fx the file (peak +%ld KiB = %.2fx)\n", ADDS,
              kept_rss - idle, (kept_rss - idle) / file_kb, peak - idle, (peak - idle) / file_kb);
  std::filesystem::remove_all(directory);
  return 0;
}
