/*
 * Checks how a response's framing is chosen and how a head is written out. plan_response turns the
 * request and status into a framing and a decision on sending the body; serialize_head takes a
 * framing and the handler's headers and produces the head up to its blank line. The tests call the
 * two separately, and heads are compared as whole strings, so header order and line ends count
 * too.
 */
#include "http/internal/response_head.hpp"

#include <gtest/gtest.h>

namespace stowlet::http {
namespace {

Request request(std::string method, unsigned version, std::vector<Field> headers = {}) {
  Request result;
  result.method = std::move(method);
  result.target = "/";
  result.version = version;
  result.headers = std::move(headers);
  return result;
}

// HEAD keeps the Content-Length that describes the body but does not send the body itself. Methods
// are case-sensitive, so "head" is handled like GET here and its body goes out.
TEST(ResponseHead, StatusDecidesWhetherABodyAndAFramingHeaderGoOut) {
  const struct {
    int line;
    std::string method;
    std::uint16_t status;
    Framing framing;
    bool send_body;
  } cases[] = {
      {__LINE__, "GET", 200, Framing::ContentLength, true},
      {__LINE__, "GET", 100, Framing::None, false},
      {__LINE__, "GET", 204, Framing::None, false},
      // A 304 carries no Content-Length: its empty body does not know the full answer's length.
      {__LINE__, "GET", 304, Framing::None, false},
      {__LINE__, "HEAD", 404, Framing::ContentLength, false},
      {__LINE__, "head", 404, Framing::ContentLength, true},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.line);
    const auto plan = plan_response(request(row.method, 11), row.status, 10);
    EXPECT_EQ(plan.framing, row.framing);
    EXPECT_EQ(plan.send_body, row.send_body);
  }
  // The status outranks what the client offers: a 204 gets no framing even when TE lists chunked.
  EXPECT_EQ(plan_response(request("GET", 11, {{"TE", "chunked"}}), 204, 0).framing, Framing::None);
}

TEST(ResponseHead, HandlerHeadersFollowServerAndDateAndFramingComesLast) {
  // Framing and connection fields from the handler are dropped whatever their letter case, as
  // lower-case "connection" shows. The two that remain keep their order and spelling.
  const std::vector<Field> headers = {{"Content-type", "application/atom+xml"},
                                      {"Content-Length", "3"},
                                      {"Transfer-Encoding", "gzip"},
                                      {"connection", "close"},
                                      {"Upgrade", "h2c"},
                                      {"Trailer", "X"},
                                      {"Last-Modified", "Sat, 09 Mar 2024 10:11:12 GMT"}};
  // The handler's length of 3 gives way to the 20 passed in, so the head has a single
  // Content-Length.
  EXPECT_EQ(serialize_head(10, 200, "Sun, 06 Nov 1994 08:49:37 GMT", headers, Framing::ContentLength, 20,
                           ConnectionHeader::KeepAlive),
            "HTTP/1.0 200 OK\r\nServer: stowlet\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
            "Content-type: application/atom+xml\r\nLast-Modified: Sat, 09 Mar 2024 10:11:12 GMT\r\n"
            "Connection: keep-alive\r\nContent-Length: 20\r\n\r\n");
  // Chunked framing leaves the length argument out of the head.
  EXPECT_EQ(serialize_head(11, 201, "D", {}, Framing::Chunked, 0, ConnectionHeader::Close),
            "HTTP/1.1 201 Created\r\nServer: stowlet\r\nDate: D\r\nConnection: close\r\n"
            "Transfer-Encoding: chunked\r\n\r\n");
  // With neither framing nor a connection header, the blank line follows Date directly.
  EXPECT_EQ(serialize_head(11, 204, "D", {}, Framing::None, 0, ConnectionHeader::None),
            "HTTP/1.1 204 No Content\r\nServer: stowlet\r\nDate: D\r\n\r\n");
}

TEST(ResponseHead, ReasonPhrasesAreTheStandardOnes) {
  const std::pair<std::uint16_t, std::string_view> cases[] = {
      {200, "OK"},
      {201, "Created"},
      {304, "Not Modified"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {404, "Not Found"},
      {413, "Payload Too Large"},
      {415, "Unsupported Media Type"},
      {417, "Expectation Failed"},
      {431, "Request Header Fields Too Large"},
      {500, "Internal Server Error"},
      {505, "HTTP Version Not Supported"},
  };
  // The status is streamed into the failure message because these rows carry no line number to
  // trace.
  for (const auto& [status, phrase] : cases) EXPECT_EQ(reason_phrase(status), phrase) << status;
}

}  // namespace
}  // namespace stowlet::http
