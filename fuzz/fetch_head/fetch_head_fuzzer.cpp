// The response-head reader of the page fetch on arbitrary bytes, taken whole and in pieces of
// sizes drawn from the input: every split must give the same head, the same failure and the
// same number of bytes taken. What the head says of the body (chunked, content length) is read
// too. Limits: no head that is read may hold more than its budget.
//
// Run: build/fuzz/fuzz/fetch_head/fuzz_fetch_head <scratch corpus dir> fuzz/fetch_head/corpus
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "webpage/internal/fetch_body.hpp"
#include "webpage/internal/fetch_head.hpp"

namespace {

using namespace stowlet::webpage;

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

struct Read {
  std::optional<std::string> error;
  std::size_t taken = 0;
  bool complete = false;
  ResponseHead head;
};

// Feeds `bytes` in pieces of the sizes `piece` gives, then ends the input if the head is not
// complete by then.
template <typename Piece>
Read read(std::string_view bytes, Piece piece) {
  Read result;
  ResponseHeadReader reader;
  while (!bytes.empty() && !reader.complete()) {
    const std::string_view part = bytes.substr(0, piece());
    auto taken = reader.take(part);
    if (!taken) {
      result.error = taken.error();
      return result;
    }
    if (*taken > part.size()) fail("took more than it was given", part);
    result.taken += *taken;
    bytes.remove_prefix(*taken);
    if (*taken < part.size() && !reader.complete()) fail("stopped early without a head", part);
  }
  if (!reader.complete()) {
    if (auto ended = reader.end_of_input(); !ended) {
      result.error = ended.error();
      return result;
    }
  }
  result.complete = reader.complete();
  result.head = reader.head();
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte seeds the piece sizes.
  const unsigned seed = data[0];
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  const Read whole = read(input, [] { return std::string_view::npos; });
  unsigned state = seed;
  const Read split = read(input, [&state] {
    state = state * 1103515245u + 12345u;
    return std::size_t{1} + (state >> 16) % 17;
  });
  if (whole.error != split.error) fail("splitting changed the failure", input);
  if (whole.error) return 0;
  if (!whole.complete) fail("no head after the end of the input", input);
  if (whole.taken != split.taken || whole.head.status != split.head.status || whole.head.reason != split.head.reason ||
      whole.head.fields != split.head.fields) {
    fail("splitting changed the head", input);
  }
  if (whole.head.reason.size() > MAX_STATUS_LINE) fail("reason longer than the status line", input);
  std::size_t held = 0;
  for (const auto& [name, value] : whole.head.fields) held += name.size() + value.size();
  if (held > MAX_HEADER_SECTION) fail("fields beyond the header budget", input);

  (void)whole.head.chunked();
  (void)content_length(whole.head);
  (void)BodyDecoder::for_head(whole.head);
  return 0;
}
