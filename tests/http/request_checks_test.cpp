/*
 * Runs tables of input through classify_request_line and check_head and compares each verdict with
 * the one written beside it. The first table works on raw text, the second on Request values built
 * directly, so a head verdict does not depend on any parsing. Each row records its own source
 * line, which is traced so that a failed expectation points at its row.
 */
#include "http/internal/request_checks.hpp"

#include <gtest/gtest.h>

namespace stowlet::http {
namespace {

// A version counts as another one only if the rest of the line is well formed: "GET / HTTP/2.0"
// gives OtherVersion, but the same version after a target holding a bare newline gives Malformed.
// Incomplete is kept for a line whose CRLF has not arrived.
TEST(RequestChecks, OnlyAWellFormedLineNamingAnotherVersionIsThatVersion) {
  const struct {
    int line;
    std::string_view bytes;
    RequestLine expected;
  } cases[] = {
      {__LINE__, "GET / HTTP/1.1\r\nHost: h\r\n", RequestLine::Supported},
      {__LINE__, "GET / HTTP/1.0\r\n", RequestLine::Supported},
      {__LINE__, "GET / HTTP/2.0\r\n", RequestLine::OtherVersion},
      {__LINE__, "GET / HTTP/1.2\r\n", RequestLine::OtherVersion},
      {__LINE__, "GET / HTTP/1.1", RequestLine::Incomplete},
      {__LINE__, "GET /a b HTTP/1.1\r\n", RequestLine::Malformed},
      {__LINE__, "GET / HTTP/1.1\nHost: h\n\n", RequestLine::Malformed},
      {__LINE__, "GET /\nx HTTP/2.0\r\n", RequestLine::Malformed},
      {__LINE__, "GET  / HTTP/1.1\r\n", RequestLine::Malformed},
      {__LINE__, "GET / http/1.1\r\n", RequestLine::Malformed},
      {__LINE__, "GET / HTTP/11.0\r\n", RequestLine::Malformed},
      {__LINE__, "G(T / HTTP/1.1\r\n", RequestLine::Malformed},
      {__LINE__, "\r\n", RequestLine::Malformed},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(classify_request_line(row.bytes), row.expected);
  }
}

TEST(RequestChecks, HeadsThatCannotBeFramedOrHostedSafelyAreRefused) {
  const auto request = [](unsigned version, std::vector<Field> headers) {
    Request result;
    result.method = "POST";
    result.target = "/";
    // The version is the major digit times ten plus the minor one, so 11 is HTTP/1.1 and 20 is
    // HTTP/2.0.
    result.version = version;
    result.headers = std::move(headers);
    return result;
  };
  const std::optional<Refusal> accepted;
  // Two Host fields are refused even when equal, and chunked beside Content-Length even when the
  // length is 0, since the body's end would then be stated twice.
  const Refusal bad{400, ""};
  const struct {
    int line;
    Request request;
    std::optional<Refusal> expected;
  } cases[] = {
      {__LINE__, request(11, {{"Host", "h"}}), accepted},
      {__LINE__, request(11, {{"host", "h"}, {"Transfer-Encoding", " Chunked "}}), accepted},
      {__LINE__, request(10, {}), accepted},
      {__LINE__, request(11, {}), bad},
      {__LINE__, request(11, {{"Host", "a"}, {"Host", "a"}}), bad},
      {__LINE__, request(11, {{"Host", "h"}, {"Transfer-Encoding", ""}}), bad},
      {__LINE__, request(11, {{"Host", "h"}, {"Transfer-Encoding", "identity"}}), bad},
      {__LINE__, request(11, {{"Host", "h"}, {"Transfer-Encoding", "chunked"}, {"Content-Length", "0"}}), bad},
      {__LINE__, request(10, {{"Transfer-Encoding", "chunked"}}), bad},
      {__LINE__, request(11, {{"Host", "h"}, {"Expect", "100-continue"}}), accepted},
      {__LINE__, request(11, {{"Host", "h"}, {"Expect", "200-ok"}}), Refusal{417, ""}},
      {__LINE__, request(20, {{"Host", "h"}}), Refusal{505, VERSION_NOT_SUPPORTED_TEXT}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(check_head(row.request), row.expected);
  }
}

}  // namespace
}  // namespace stowlet::http
