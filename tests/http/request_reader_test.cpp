/*
 * Feeds the same request bytes to a RequestReader in pieces of different sizes and checks that the
 * result does not depend on where the cuts fall. The read helper owns the buffer: it appends a
 * piece, lets the reader take a step, erases what that step used, and moves from head to body once
 * the reader says a body follows. The reader writes what it parses into the Request it was built
 * with, so the body and its status are read from there.
 */
#include "http/internal/request_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace stowlet::http {
namespace {

// Table rows are sized from this limit: a header value of 256 characters pushes the whole head
// past it and gives 431, and a chunk extension of that length makes the body fail.
constexpr std::size_t HEAD_LIMIT = 256;
// The limit is inclusive: a body of 16 bytes is complete, one of 17 is OverLimit.
constexpr std::size_t BODY_LIMIT = 16;

// What reading the bytes, fed `piece` bytes at a time as a socket might deliver them, came to.
struct Outcome {
  std::uint16_t refused = 0;  // the head's refusal status, 0 for none
  BodyStatus body_status = BodyStatus::Complete;
  std::string body;
  std::string left;       // bytes after the request, not taken
  bool complete = false;  // the reader took the whole request
};

// A piece must be at least one byte, or the loop would not advance.
Outcome read(std::string_view bytes, std::size_t piece) {
  Request request;
  RequestReader reader(request, HEAD_LIMIT);
  std::string buffer;
  bool in_body = false;
  Outcome outcome;
  // Each round hands over one more piece, as a read would, and at most one step is taken.
  for (std::size_t at = 0; at <= bytes.size(); at += piece) {
    // The offset may equal the size, where substr yields an empty string instead of throwing. With
    // the whole input as one piece, the second round therefore appends nothing.
    buffer.append(bytes.substr(at, piece));
    // Steps repeat on the same buffer until the reader asks for more, so a head and body that
    // arrive together are both read without waiting for another piece.
    while (true) {
      const auto step = in_body ? reader.take_body(buffer) : reader.take_head(buffer);
      // Used bytes go before the progress is looked at, because even a NeedMore step may have
      // taken some, and keeping them would offer them twice.
      buffer.erase(0, step.used);
      if (step.progress == RequestReader::Progress::NeedMore) break;
      if (step.progress == RequestReader::Progress::Refused) {
        // Only a refused head has a status to report; a failed body leaves this at 0 and shows in
        // body_status.
        if (!in_body) outcome.refused = reader.refusal().status;
        outcome.body_status = request.body_status;
        // The clamp keeps substr in range on the last piece: with 20 bytes in pieces of 7, the
        // offset 14 + 7 would be past the end and throw.
        outcome.left = buffer + std::string(bytes.substr(std::min(bytes.size(), at + piece)));
        return outcome;
      }
      if (!in_body && reader.body_follows()) {
        in_body = true;
        // The body limit is set after the head is done and before the first take_body call.
        reader.expect_body(BODY_LIMIT);
        continue;
      }
      outcome.body_status = request.body_status;
      outcome.body = request.body;
      outcome.complete = reader.complete();
      outcome.left = buffer + std::string(bytes.substr(std::min(bytes.size(), at + piece)));
      return outcome;
    }
  }
  outcome.left = "(incomplete)";
  return outcome;
}

TEST(RequestReader, ReadsHeadsAndBodiesInAnyPiecesAndRefusesWhatItMust) {
  const std::string long_head = "GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string(HEAD_LIMIT, 'x') + "\r\n\r\n";
  const struct {
    int line;
    std::string bytes;
    std::uint16_t refused;
    BodyStatus body_status;
    std::string body;
    std::string left;
  } cases[] = {
      {__LINE__, "GET / HTTP/1.1\r\nHost: h\r\n\r\nGET /next", 0, BodyStatus::Complete, "", "GET /next"},
      {__LINE__, "\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n", 0, BodyStatus::Complete, "", ""},
      {__LINE__, "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhelloX", 0, BodyStatus::Complete, "hello",
       "X"},
      {__LINE__,
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2;e=1\r\nde\r\n0\r\nT: 1\r\n\r\n",
       0, BodyStatus::Complete, "abcde", ""},
      {__LINE__, "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 17\r\n\r\n" + std::string(17, 'b'), 0,
       BodyStatus::OverLimit, "", ""},
      {__LINE__, "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 16\r\n\r\n" + std::string(16, 'b'), 0,
       BodyStatus::Complete, std::string(16, 'b'), ""},
      {__LINE__, "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 0, BodyStatus::Failed, "",
       ""},
      {__LINE__, "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n1;" + std::string(HEAD_LIMIT, 'e'), 0,
       BodyStatus::Failed, "", ""},
      {__LINE__, "GET / HTTP/2.0\r\nHost: h\r\n\r\n", 505, BodyStatus::Complete, "", ""},
      {__LINE__, "GET /\r\n\r\n", 400, BodyStatus::Complete, "", ""},
      {__LINE__, "GET / HTTP/1.1\r\n\r\n", 400, BodyStatus::Complete, "", ""},  // no Host
      {__LINE__, "GET / HTTP/1.1\r\nHost: h\r\nExpect: nothing\r\n\r\n", 417, BodyStatus::Complete, "", ""},
      {__LINE__, "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", 400,
       BodyStatus::Complete, "", ""},
      {__LINE__, long_head, 431, BodyStatus::Complete, "", ""},
  };
  for (const auto& row : cases) {
    // Single bytes split every CRLF, sevens cut at varying places, and the full size delivers
    // everything at once.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, row.bytes.size()}) {
      SCOPED_TRACE(testing::Message() << "line " << row.line << ", pieces of " << piece);
      const auto outcome = read(row.bytes, piece);
      EXPECT_EQ(outcome.refused, row.refused);
      if (row.refused != 0) continue;
      EXPECT_EQ(outcome.body_status, row.body_status);
      EXPECT_EQ(outcome.body, row.body);
      // A broken chunked body has no known end, so what remains after it is not compared.
      if (row.body_status != BodyStatus::Failed) {
        EXPECT_EQ(outcome.left, row.left);
      }
    }
  }
}

TEST(RequestReader, AHeadWithoutItsEndWaitsForMore) {
  Request request;
  RequestReader reader(request, HEAD_LIMIT);
  const std::string_view head = "GET / HTTP/1.1\r\nHost: h\r\n";
  const auto step = reader.take_head(head);
  EXPECT_EQ(step.progress, RequestReader::Progress::NeedMore);
  // Bytes the first call did not use must be offered again, ahead of the new ones.
  const auto rest = std::string(head.substr(step.used)) + "\r\n";
  EXPECT_EQ(reader.take_head(rest).progress, RequestReader::Progress::Done);
  EXPECT_EQ(request.target, "/");
  // A lone CR could be the start of an empty line before the request, which the reader skips, so
  // it stays unused until the next byte settles it.
  const auto lone_cr = RequestReader(request, HEAD_LIMIT).take_head("\r");
  EXPECT_EQ(lone_cr.progress, RequestReader::Progress::NeedMore);
  EXPECT_EQ(lone_cr.used, 0u);
}

}  // namespace
}  // namespace stowlet::http
