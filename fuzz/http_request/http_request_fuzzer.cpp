// Feeds arbitrary bytes, in pieces of a size taken from the input, to the request reader as a
// connection does: the head, then (when one is framed) the body into the request with its
// limit. Checks that what waits untaken stays within its bound, that every step makes progress
// or asks for more, that a head it accepts passed the checks, and that a body never exceeds
// its limit.
//
// Run: build/fuzz/fuzz/http_request/fuzz_http_request <scratch corpus dir> fuzz/http_request/corpus
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/options.hpp"
#include "http/internal/request_checks.hpp"
#include "http/internal/request_reader.hpp"

namespace {

using namespace stowlet::http;

constexpr std::size_t HEAD_LIMIT = 512;  // small, so that inputs reach it
constexpr std::size_t BODY_LIMIT_FOR_FUZZING = 300;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  Request request;
  RequestReader reader(request, HEAD_LIMIT);
  std::string buffer;
  bool in_body = false;
  while (true) {
    if (input.empty()) return 0;  // the client stops sending; a connection would time out
    const auto take = std::min(piece, input.size());
    buffer.append(input.substr(0, take));
    input.remove_prefix(take);
    if (buffer.size() > HEAD_LIMIT + 2 + SOCKET_READ_SIZE) fail("request buffer over its bound");

    while (true) {
      const auto step = in_body ? reader.take_body(buffer) : reader.take_head(buffer);
      if (step.used > buffer.size()) fail("took more than it was given");
      buffer.erase(0, step.used);
      if (step.progress == RequestReader::Progress::NeedMore) break;
      if (step.progress == RequestReader::Progress::Refused) {
        if (in_body && request.body_status != BodyStatus::Failed) fail("a refused body is not Failed");
        return 0;
      }
      if (!in_body) {
        if (check_head(request)) fail("accepted a head the checks refuse");
        if (request.version != 10 && request.version != 11) fail("accepted another version");
        if (!reader.body_follows()) return 0;  // dispatched without a body
        in_body = true;
        reader.expect_body(BODY_LIMIT_FOR_FUZZING);
        continue;
      }
      if (request.body.size() > BODY_LIMIT_FOR_FUZZING) fail("body over its limit");
      if (request.body_status == BodyStatus::OverLimit && !request.body.empty()) fail("an over-limit body kept");
      return 0;  // dispatched with its body
    }
  }
}
