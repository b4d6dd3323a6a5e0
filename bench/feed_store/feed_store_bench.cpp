// The cost of one addition to a feed of 10,000 entries (about 5.5 MB) as the service makes it:
// KeptFeed::read (the file is what the last save wrote, so the kept Feed is reused), add_link,
// trim and KeptFeed::save, against the floor of reading the same file and writing, syncing and
// renaming its bytes unchanged. The cycle should cost at most 1.5 times the floor; compare the
// times of BM_AddCycle and BM_Floor. BM_Gzip is what compressing the saved feed takes: once per
// version, on the compressor's own thread after the add has answered (the add only tells it of
// the save). The others show where the time goes:
//   BM_AddCycleParsing   the cycle when someone else changed the file: Feed::read parses it
//   BM_FloorSmallWrites  the floor with the file written in SMALL_WRITE pieces, for
//                        comparison with writing it in one piece as the save does
//   BM_Read              atom::read_document from memory, and dropping the document
//   BM_Expat             expat alone on the same bytes in one piece, with no handlers: the least
//                        any reader on expat can cost
//   BM_Write             atom::append_document into a string that keeps its storage
//   BM_ReadLongName/MB   a feed whose one element name is MB megabytes long: the time per byte
//                        must stay flat as MB grows (linear, not quadratic, in the size)
//
// Run: build/feed-bench/bench/feed_store/bench_feed_store [--benchmark_repetitions=5]
// The feed file lives in a fresh directory under $TMPDIR (default /tmp); put TMPDIR on the
// kind of disk the feed will live on, since fsync(2) is part of both measurements.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/unique_fd.hpp"
#include "feed/atom_reader.hpp"
#include "feed/atom_writer.hpp"
#include "feed/feed.hpp"
#include "feed/file_stream.hpp"
#include "feed/kept_feed.hpp"
#include "server/gzip.hpp"

namespace {

using namespace stowlet;
using namespace stowlet::feed;
using namespace std::chrono;

constexpr std::size_t ENTRIES = 10'000;
// A typical buffered writer's buffer.
constexpr std::size_t SMALL_WRITE = 8192;

const std::string DESCRIPTION =
    "A description of the page as its meta tags give it, long enough to stand for what real "
    "pages carry: a sentence or two about the article, the video or the recipe behind the link, "
    "with the odd ampersand & and a <tag> to escape, and some non-ASCII text: café, naïve, ✓.";

class Fixture {
 public:
  Fixture() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "stowlet-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    directory_ = pattern;
    path_ = directory_ / "links.xml";

    // Every entry less than 30 days old, so trimming sorts but drops nothing.
    const Instant start = system_now() - hours{24 * 20};
    Feed feed = Feed::create(path_, [&] { return start; }).value();
    for (std::size_t i = 0; i < ENTRIES; ++i) {
      const std::string url = "https://news.example.org/articles/2024/05/" + std::to_string(i) +
                              "/a-story-about-something?ref=feed&id=" + std::to_string(i);
      const Instant at = start + minutes{2 * i};
      const auto added = feed.add_link(
          boost::urls::parse_uri(url).value(),
          PageInfo{"Story number " + std::to_string(i) + ": something happened",
                   DESCRIPTION, i % 3 == 0 ? "A. Writer" : std::optional<std::string>()},
          [&] { return at; });
      if (!added) std::abort();
    }
    bytes_ = atom::write_document(feed.document);
    restore();
  }
  ~Fixture() {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] const std::filesystem::path& directory() const { return directory_; }
  [[nodiscard]] const std::string& bytes() const { return bytes_; }

  // Puts the original 10,000-entry file back.
  void restore() const {
    std::FILE* file = std::fopen(path_.c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes_.data(), 1, bytes_.size(), file) != bytes_.size()) {
      std::abort();
    }
    std::fclose(file);
  }

 private:
  std::filesystem::path directory_;
  std::filesystem::path path_;
  std::string bytes_;
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

// One addition as the add endpoint makes it. The file starts as the fixture's and grows by one
// entry per iteration (a few hundred at most, a few per cent of its size).
void BM_AddCycle(benchmark::State& state) {
  Fixture& f = fixture();
  f.restore();
  KeptFeed kept;
  std::size_t counter = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const boost::urls::url url =
        boost::urls::parse_uri("https://example.com/new/" + std::to_string(counter++)).value();
    state.ResumeTiming();

    auto feed = kept.read(f.path());
    if (!feed) {
      state.SkipWithError(feed.error().text().c_str());
      break;
    }
    const auto added = feed->add_link(url, PageInfo{"A new page", DESCRIPTION, std::nullopt});
    benchmark::DoNotOptimize(added);
    feed->trim();
    if (auto saved = kept.save(std::move(*feed)); !saved) {
      state.SkipWithError(saved.error().text().c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes().size()));
}

// One compression of the 10,000-entry feed, as the compressor makes it once per version.
void BM_Gzip(benchmark::State& state) {
  Fixture& f = fixture();
  std::size_t size = 0;
  for (auto _ : state) {
    const auto compressed = server::gzip(f.bytes());
    if (!compressed) std::abort();
    size = compressed->size();
  }
  state.counters["gzip_bytes"] = static_cast<double>(size);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes().size()));
}

// The same when the file is not what the store last saved (restored before every iteration),
// so that it is parsed.
void BM_AddCycleParsing(benchmark::State& state) {
  Fixture& f = fixture();
  std::size_t counter = 0;
  for (auto _ : state) {
    state.PauseTiming();
    f.restore();
    const boost::urls::url url =
        boost::urls::parse_uri("https://example.com/new/" + std::to_string(counter++)).value();
    state.ResumeTiming();

    auto feed = Feed::read(f.path());
    if (!feed) {
      state.SkipWithError(feed.error().text().c_str());
      break;
    }
    const auto added = feed->add_link(url, PageInfo{"A new page", DESCRIPTION, std::nullopt});
    benchmark::DoNotOptimize(added);
    feed->trim();
    if (auto saved = feed->save(); !saved) {
      state.SkipWithError(saved.error().text().c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes().size()));
}

// Read the file in READ_SIZE reads, write its bytes to the temporary file in `write_size`
// pieces, fsync, rename, fsync the directory: the same system work as a save, with no parsing or
// formatting.
void floor_cycle(benchmark::State& state, std::size_t write_size) {
  Fixture& f = fixture();
  const std::filesystem::path temporary = temporary_path(f.path());
  std::string bytes;
  std::vector<char> chunk(READ_SIZE);
  f.restore();
  for (auto _ : state) {
    bytes.clear();
    {
      base::UniqueFd in(::open(f.path().c_str(), O_RDONLY | O_CLOEXEC));
      for (;;) {
        const ssize_t count = ::read(in.get(), chunk.data(), chunk.size());
        if (count <= 0) break;
        bytes.append(chunk.data(), static_cast<std::size_t>(count));
      }
    }
    base::UniqueFd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t size = std::min(write_size, bytes.size() - at);
      const ssize_t count = ::write(out.get(), bytes.data() + at, size);
      if (count <= 0) std::abort();
      at += static_cast<std::size_t>(count);
    }
    ::fsync(out.get());
    out.reset();
    ::rename(temporary.c_str(), f.path().c_str());
    base::UniqueFd directory(::open(f.directory().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ::fsync(directory.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes().size()));
}

void BM_Floor(benchmark::State& state) { floor_cycle(state, SIZE_MAX); }
void BM_FloorSmallWrites(benchmark::State& state) { floor_cycle(state, SMALL_WRITE); }

void BM_Read(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto document = atom::read_document(f.bytes());
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes().size()));
}

// expat with nothing to call back, given the whole input at once.
void BM_Expat(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string& bytes = f.bytes();
  for (auto _ : state) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()), XML_TRUE) != XML_STATUS_OK) {
      std::abort();
    }
    XML_ParserFree(parser);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes().size()));
}

// A feed of state.range(0) megabytes, nearly all of it the name of one element.
void BM_ReadLongName(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0)) * 1024 * 1024;
  const std::string bytes = "<feed><x" + std::string(size, 'n') + "/></feed>";
  for (auto _ : state) {
    auto document = atom::read_document(bytes);
    if (!document) std::abort();
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// Formatting alone, into one string whose storage is reused as a save reuses the kept bytes.
void BM_Write(benchmark::State& state) {
  Fixture& f = fixture();
  const atom::Document document = atom::read_document(f.bytes()).value();
  std::string bytes;
  for (auto _ : state) {
    bytes.clear();
    atom::append_document(document, bytes);
    if (bytes.size() != f.bytes().size()) std::abort();
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes().size()));
}

BENCHMARK(BM_AddCycle)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Gzip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddCycleParsing)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorSmallWrites)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Expat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLongName)->Arg(5)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
