// Feeds arbitrary bytes, in pieces of a size taken from the input, through the request phase
// as a connection runs it: the optional empty line, the head parser with its limit, the line
// classification and head checks, then the body (Content-Length or chunked) into a sink with
// its limit, with the bound on what may wait unparsed. Checks that every buffer stays within
// its bound and that a queued head passed the checks.
//
// Run: build/fuzz/fuzz/http_request/fuzz_http_request <scratch corpus dir> fuzz/http_request/corpus
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

#include "http/options.hpp"
#include "http/request_checks.hpp"
#include "http/request_parser.hpp"

namespace {

using namespace stowlet::http;
namespace beast = boost::beast;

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
  RequestParser parser(request, HEAD_LIMIT);
  std::string body;
  std::string buffer;
  bool skipped_empty_line = false;
  bool line_checked = false;
  bool in_body = false;
  while (true) {
    if (input.empty()) return 0;  // the client stops sending; a connection would time out
    const auto take = std::min(piece, input.size());
    buffer.append(input.substr(0, take));
    input.remove_prefix(take);
    if (buffer.size() > HEAD_LIMIT + 2 + READ_SIZE) fail("request buffer over its bound");

    while (!buffer.empty()) {
      if (!in_body) {
        if (!skipped_empty_line) {
          if (buffer == "\r") break;
          skipped_empty_line = true;
          if (buffer.starts_with("\r\n")) {
            buffer.erase(0, 2);
            continue;
          }
        }
        beast::error_code error;
        const auto used = parser.put(boost::asio::buffer(buffer), error);
        const bool refused = error && error != beast::http::error::need_more;
        if (error == beast::http::error::header_limit) return 0;  // 431
        if (!line_checked && (refused || used > 0)) {
          line_checked = true;
          if (classify_request_line(buffer) != RequestLine::Supported) return 0;  // 400 or 505
        }
        if (refused) return 0;  // 400
        buffer.erase(0, used);
        if (error) break;
        if (!parser.is_header_done()) continue;
        if (check_head(request)) return 0;  // refused
        if (request.version != 10 && request.version != 11) fail("queued another version");
        if (parser.is_done()) return 0;  // queued without a body
        in_body = true;
        parser.set_body_sink(body, BODY_LIMIT_FOR_FUZZING);
        continue;
      }
      if (parser.is_done() || parser.body_full()) break;
      beast::error_code error;
      const auto used = parser.put(boost::asio::buffer(buffer), error);
      buffer.erase(0, used);
      if (body.size() > BODY_LIMIT_FOR_FUZZING) fail("body over its limit");
      if (error == beast::http::error::need_more) {
        if (buffer.size() >= HEAD_LIMIT) return 0;  // chunk line or trailer too long
        break;
      }
      if (error) return 0;  // malformed body
      if (used == 0 && !parser.is_done() && !parser.body_full()) fail("no progress on a body");
    }
    if (in_body && (parser.is_done() || parser.body_full())) return 0;  // queued with its body
  }
}
