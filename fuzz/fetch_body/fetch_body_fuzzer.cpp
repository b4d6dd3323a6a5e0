// The body decoder of the page fetch (chunked, by length, until the close) on arbitrary bytes,
// taken whole and in pieces: every split must hand on the same body bytes and end in the same
// state. A body by length never yields more than its length.
//
// Run: build/fuzz/fuzz/fetch_body/fuzz_fetch_body <scratch corpus dir> fuzz/fetch_body/corpus
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "webpage/internal/fetch_body.hpp"

namespace {

using namespace stowlet::webpage;

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

struct Decoded {
  std::string body;
  std::optional<std::string> error;
  bool done = false;
  bool ends_cleanly = false;
};

template <typename Piece>
Decoded decode(const ResponseHead& head, std::string_view bytes, Piece piece) {
  Decoded result;
  auto decoder = BodyDecoder::for_head(head);
  if (!decoder) fail("no decoder for a valid head", bytes);
  const BodyDecoder::Sink sink = [&result](std::string_view part) { result.body += part; };
  while (!bytes.empty() && !decoder->done()) {
    const std::string_view part = bytes.substr(0, piece());
    bytes.remove_prefix(part.size());
    if (auto taken = decoder->take(part, sink); !taken) {
      result.error = taken.error();
      return result;
    }
  }
  result.done = decoder->done();
  result.ends_cleanly = decoder->end_of_input().has_value();
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  // First byte: the framing and the seed of the piece sizes; next two: a content length.
  ResponseHead head;
  head.status = 200;
  const unsigned mode = data[0] % 3;
  const unsigned length = data[1] | (data[2] << 8);
  if (mode == 0) head.fields["transfer-encoding"] = "chunked";
  if (mode == 1) head.fields["content-length"] = std::to_string(length);
  const std::string_view input(reinterpret_cast<const char*>(data + 3), size - 3);

  const Decoded whole = decode(head, input, [] { return std::string_view::npos; });
  unsigned state = data[0];
  const Decoded split = decode(head, input, [&state] {
    state = state * 1103515245u + 12345u;
    return std::size_t{1} + (state >> 16) % 13;
  });
  if (whole.error != split.error || whole.body != split.body || whole.done != split.done ||
      whole.ends_cleanly != split.ends_cleanly) {
    fail("splitting changed the body", input);
  }
  if (mode == 1 && whole.body.size() > length) fail("more than the content length", input);
  if (whole.body.size() > input.size()) fail("more body than input", input);
  return 0;
}
