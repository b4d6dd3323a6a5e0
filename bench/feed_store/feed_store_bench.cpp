// The cost of one addition to a feed of 10,000 entries (about 5.5 MB) as the service makes it:
// KeptFeed::read (the file is what the last save wrote, so the kept Feed is reused), add_link,
// trim and KeptFeed::save, against the floor of reading the same file and writing, syncing and
// renaming its bytes unchanged. The cycle should cost at most 1.5 times the floor; compare the
// times of BM_AddCycle and BM_Floor, and of BM_AddCycleWithContent and BM_FloorWithContent for
// the same feed with a readable copy in every entry (STOWLET_CONTENT=readable; CONTENT_SIZES,
// about 96 MB in all). BM_Gzip is what compressing the saved feed takes: once per version, on
// the compressor's own thread after the add has answered (the add only tells it of the save).
// The others show where the time goes:
//   BM_AddCycleParsing   the cycle when someone else changed the file: Feed::read parses it
//   BM_FloorSmallWrites  the floor with the file written in SMALL_WRITE pieces, for
//                        comparison with writing it in one piece as the save does
//   BM_Read              atom::read_document from memory, and dropping the document
//   BM_Expat             expat alone on the same bytes in one piece, with no handlers: the least
//                        any reader on expat can cost
//   BM_Write             atom::append_document into a string that keeps its storage (and
//   BM_WriteWithContent  the same for the feed with readable copies)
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
#include "feed/internal/atom_reader.hpp"
#include "feed/internal/atom_writer.hpp"
#include "feed/feed.hpp"
#include "feed/file_stream.hpp"
#include "feed/kept_feed.hpp"
#include "server/internal/gzip.hpp"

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

// Sizes of readable copies in bytes, cycled through: a few KiB to tens of KiB, about as the
// extraction makes them on the development corpus (bench/feed_size: a content element of
// 5.8 KB at the median, a tenth over 20 KB, 9.5 KB more per entry on average; these give
// 9.6 KB per entry in the file, with the escaping).
constexpr std::size_t CONTENT_SIZES[] = {1'000, 1'500, 2'500, 3'000,  3'500,  4'000,
                                         4'500, 5'500, 7'000, 10'000, 16'000, 40'000};

// A readable copy of about `size` bytes in the clean subset: a heading, then paragraphs of prose
// with emphasis, a link in every third and the odd character to escape.
std::string readable_copy(std::size_t size, std::size_t seed) {
  std::string html = "<h2>Story number " + std::to_string(seed) + ": what happened</h2>";
  for (std::size_t paragraph = 0; html.size() < size; ++paragraph) {
    html += "<p>The <em>first</em> sentence of paragraph " + std::to_string(paragraph) +
            " says what happened &amp; why it matters; the next ones give the details, "
            "quotes from the people involved and some numbers (3 &lt; 4). Caf\u00e9, na\u00efve, "
            "\u201cquoted\u201d text sits beside plain ASCII, as it does on real pages.";
    if (paragraph % 3 == 0) {
      html += " See <a href=\"https://news.example.org/related/" + std::to_string(seed) + "/" +
              std::to_string(paragraph) + "\">the related story</a>.";
    }
    html += "</p>";
  }
  return html;
}

enum class Copies { None, Readable };

class Fixture {
 public:
  explicit Fixture(Copies copies) : copies_(copies) {
    std::string pattern = (std::filesystem::temp_directory_path() / "stowlet-bench-XXXXXX").string();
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
      const auto added =
          feed.add_link(boost::urls::parse_uri(url).value(),
                        PageInfo{"Story number " + std::to_string(i) + ": something happened", DESCRIPTION,
                                 i % 3 == 0 ? "A. Writer" : std::optional<std::string>(), content(i)},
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

  // The readable copy of the i-th page, when entries carry them.
  [[nodiscard]] std::optional<std::string> content(std::size_t i) const {
    if (copies_ == Copies::None) return std::nullopt;
    return readable_copy(CONTENT_SIZES[i % std::size(CONTENT_SIZES)], i);
  }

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
  Copies copies_;
  std::filesystem::path directory_;
  std::filesystem::path path_;
  std::string bytes_;
};

Fixture& fixture(Copies copies = Copies::None) {
  if (copies == Copies::Readable) {
    static Fixture with_copies(Copies::Readable);
    return with_copies;
  }
  static Fixture instance(Copies::None);
  return instance;
}

// One addition as the add endpoint makes it. The file starts as the fixture's and grows by one
// entry per iteration (a few hundred at most, a few per cent of its size).
void add_cycle(benchmark::State& state, Copies copies) {
  Fixture& f = fixture(copies);
  f.restore();
  // Primed as the running service has it after its last add: the first timed read must not
  // parse, which at a few iterations per run (the feed with copies) would outweigh the rest.
  KeptFeed kept;
  if (auto feed = kept.read(f.path())) {
    kept.keep(std::move(*feed));
  } else {
    state.SkipWithError(feed.error().text().c_str());
    return;
  }
  std::size_t counter = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const boost::urls::url url = boost::urls::parse_uri("https://example.com/new/" + std::to_string(counter++)).value();
    state.ResumeTiming();

    auto feed = kept.read(f.path());
    if (!feed) {
      state.SkipWithError(feed.error().text().c_str());
      break;
    }
    const auto added = feed->add_link(url, PageInfo{"A new page", DESCRIPTION, std::nullopt, f.content(counter)});
    benchmark::DoNotOptimize(added);
    feed->trim();
    if (auto saved = kept.save(std::move(*feed)); !saved) {
      state.SkipWithError(saved.error().text().c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes().size()));
}

void BM_AddCycle(benchmark::State& state) { add_cycle(state, Copies::None); }
void BM_AddCycleWithContent(benchmark::State& state) { add_cycle(state, Copies::Readable); }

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
    const boost::urls::url url = boost::urls::parse_uri("https://example.com/new/" + std::to_string(counter++)).value();
    state.ResumeTiming();

    auto feed = Feed::read(f.path());
    if (!feed) {
      state.SkipWithError(feed.error().text().c_str());
      break;
    }
    const auto added = feed->add_link(url, PageInfo{"A new page", DESCRIPTION, std::nullopt, {}});
    benchmark::DoNotOptimize(added);
    feed->trim();
    if (auto saved = feed->save(); !saved) {
      state.SkipWithError(saved.error().text().c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes().size()));
}

// Read the file in FILE_READ_SIZE reads, write its bytes to the temporary file in `write_size`
// pieces, fsync, rename, fsync the directory: the same system work as a save, with no parsing or
// formatting.
void floor_cycle(benchmark::State& state, std::size_t write_size, Copies copies = Copies::None) {
  Fixture& f = fixture(copies);
  const std::filesystem::path temporary = temporary_path(f.path());
  std::string bytes;
  std::vector<char> chunk(FILE_READ_SIZE);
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
void BM_FloorWithContent(benchmark::State& state) { floor_cycle(state, SIZE_MAX, Copies::Readable); }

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
void write(benchmark::State& state, Copies copies) {
  Fixture& f = fixture(copies);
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

void BM_Write(benchmark::State& state) { write(state, Copies::None); }
void BM_WriteWithContent(benchmark::State& state) { write(state, Copies::Readable); }

BENCHMARK(BM_AddCycle)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Gzip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddCycleParsing)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorSmallWrites)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AddCycleWithContent)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorWithContent)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Expat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteWithContent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLongName)->Arg(5)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
