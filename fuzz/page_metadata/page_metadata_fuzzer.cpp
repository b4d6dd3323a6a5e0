// Extracts the metadata of arbitrary bytes as a page, whole and read in random pieces, and checks
// that both give the same WebPage. The same is done with a small text limit chosen from the
// input, so that inputs of a few bytes reach the cuts; every field must be valid UTF-8 and
// within its limit, as the feed stores it in XML.
//
// Run: build/fuzz/fuzz/page_metadata/fuzz_page_metadata -dict=fuzz/html_tokenizer/html.dict \
//        <scratch corpus dir> fuzz/page_metadata/corpus
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "webpage/internal/metadata.hpp"

namespace {

using stowlet::webpage::MetadataExtractor;
using stowlet::webpage::WebPage;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

WebPage extract_whole(std::string_view input, std::size_t limit) {
  MetadataExtractor extractor(limit);
  extractor.feed(input);
  return extractor.finish();
}

// Through extract_metadata and its read loop, the reads returning random amounts (none empty:
// an empty read ends the body).
WebPage extract_in_pieces(std::string_view input, std::size_t limit, std::minstd_rand& random) {
  if (limit == stowlet::html::MAX_TEXT_SIZE) {
    std::size_t at = 0;
    const stowlet::webpage::BodyRead read = [&](std::span<char> buffer) -> std::expected<std::size_t, std::string> {
      const std::size_t wanted = random() % 4 == 0 ? random() % 97 + 1 : random() % 3 + 1;
      const std::size_t count = std::min({wanted, buffer.size(), input.size() - at});
      std::memcpy(buffer.data(), input.data() + at, count);
      at += count;
      return count;
    };
    const auto page = stowlet::webpage::extract_metadata(read);
    if (!page) fail("extract_metadata failed without a read failure");
    return *page;
  }
  MetadataExtractor extractor(limit);
  for (std::size_t at = 0; at < input.size();) {
    const std::size_t piece =
        std::min<std::size_t>(input.size() - at, random() % 4 == 0 ? random() % 97 : random() % 3);
    extractor.feed(input.substr(at, piece));  // empty pieces included
    at += piece;
  }
  return extractor.finish();
}

void check_field(const std::optional<std::string>& field, std::size_t limit) {
  if (!field) return;
  if (field->size() > limit) fail("field longer than the text limit");
  if (!stowlet::base::is_valid_utf8(*field)) fail("field is not valid UTF-8");
}

void check(std::string_view input, std::size_t limit, std::minstd_rand& random) {
  const WebPage whole = extract_whole(input, limit);
  if (!(extract_in_pieces(input, limit, random) == whole)) fail("the pieces gave another WebPage than the whole");
  check_field(whole.title, limit);
  check_field(whole.description, limit);
  check_field(whole.author, limit);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t hash = std::hash<std::string_view>{}(input);
  std::minstd_rand random(static_cast<std::uint32_t>(hash));
  check(input, stowlet::html::MAX_TEXT_SIZE, random);
  check(input, 1 + hash % 24, random);
  return 0;
}
