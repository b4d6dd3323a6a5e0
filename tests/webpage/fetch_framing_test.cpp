// The head reader and the body decoder on their own, fed in every possible split.
#include "webpage/internal/fetch_body.hpp"
#include "webpage/internal/fetch_head.hpp"

#include <gtest/gtest.h>

namespace stowlet::webpage {
namespace {

TEST(ResponseHead, SplitsTheStatusLineAtSpaces) {
  struct Case {
    // The line of the table row, put in the trace so that a failure names the row it came from.
    int line;
    std::string status_line;
    std::int32_t status;
    std::string reason;
  };
  const std::string none(NO_STATUS_LINE_REASON);
  // The status is the text between the first and second space and the reason is all that follows,
  // inner and trailing spaces included. The first word is not checked. Two spaces after the
  // version leave the status empty, and 99999999999 does not fit 32 bits, so both fall back to 503
  // with the fixed reason.
  const Case cases[] = {
      {__LINE__, "HTTP/1.1 200 OK", 200, "OK"},
      {__LINE__, "HTTP/1.1 404", 404, ""},
      {__LINE__, "HTTP/1.1 404 ", 404, ""},
      {__LINE__, "HTTP/1.0 500 Very  Bad Day ", 500, "Very  Bad Day "},
      {__LINE__, "anything 299 x", 299, "x"},
      {__LINE__, "HTTP/1.1 OK", 503, none},
      {__LINE__, "HTTP/1.1  200 OK", 503, none},
      {__LINE__, "HTTP/1.1 -200 OK", 503, none},
      {__LINE__, "HTTP/1.1 +200 OK", 503, none},
      {__LINE__, "HTTP/1.1 2a0 OK", 503, none},
      {__LINE__, "HTTP/1.1 99999999999 OK", 503, none},
      {__LINE__, "HTTP/1.1", 503, none},
      {__LINE__, "", 503, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ResponseHead head;
    parse_status_line(c.status_line, head);
    EXPECT_EQ(head.status, c.status);
    EXPECT_EQ(head.reason, c.reason);
  }
}

TEST(ResponseHead, ReadsTheSameHeadHoweverTheBytesArrive) {
  const std::string head_bytes =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nX-Twice: one\r\nno colon here\r\n"
      "x-twice:  two \r\nEmpty:\r\nTransfer-Encoding:  Chunked\r\n\r\n";
  const std::string bytes = head_bytes + "body";
  // Both ends are included, so one piece may be empty, and some splits fall between a carriage
  // return and its line feed.
  for (std::size_t split = 0; split <= bytes.size(); ++split) {
    SCOPED_TRACE(split);
    ResponseHeadReader reader;
    auto first = reader.take(std::string_view(bytes).substr(0, split));
    ASSERT_TRUE(first);
    std::size_t taken = *first;
    // A split at or after the end of the head completes it in the first call, which may then take
    // fewer bytes than it was given.
    if (!reader.complete()) {
      auto second = reader.take(std::string_view(bytes).substr(split));
      ASSERT_TRUE(second);
      taken += *second;
    }
    ASSERT_TRUE(reader.complete());
    // The counts add up to the head alone, which leaves "body" for the caller to pass on to the
    // decoder.
    EXPECT_EQ(taken, head_bytes.size());
    const ResponseHead& head = reader.head();
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.reason, "OK");
    // Names are lower-cased, a repeated name keeps the later value, and a line without a colon is
    // dropped. One space after the colon goes and the rest stays, so "x-twice:  two " gives " two
    // ". The chunked check below still has to accept " Chunked" with its space and capital.
    EXPECT_EQ(
        head.fields,
        (std::map<std::string, std::string>{
            {"content-type", "text/html"}, {"x-twice", " two "}, {"empty", ""}, {"transfer-encoding", " Chunked"}}));
    EXPECT_TRUE(head.chunked());
  }
}

TEST(ResponseHead, EndsAtTheCloseOfTheConnection) {
  {
    // A connection that closes without sending a byte still gives a usable head with the fallback
    // status.
    ResponseHeadReader reader;
    ASSERT_TRUE(reader.end_of_input());
    EXPECT_EQ(reader.head().status, NO_STATUS_LINE_STATUS);
    EXPECT_EQ(reader.head().reason, NO_STATUS_LINE_REASON);
  }
  {
    ResponseHeadReader reader;
    // The last line has no line ending; the close completes it, and it counts as a field.
    ASSERT_TRUE(reader.take("HTTP/1.1 301 Moved\r\nLocation: /x"));
    ASSERT_TRUE(reader.end_of_input());
    EXPECT_EQ(reader.head().status, 301);
    EXPECT_EQ(*reader.head().field("location"), "/x");
  }
}

TEST(ResponseHead, RefusesALineAsSoonAsItPassesItsLimit) {
  ResponseHeadReader reader;
  // The line is refused when the byte after the limit arrives, not only at its end.
  ASSERT_TRUE(reader.take(std::string(MAX_STATUS_LINE, 'x')));
  const auto refused = reader.take("y");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), STATUS_LINE_TOO_LONG);

  ResponseHeadReader lf_ended;
  // "HTTP/1.1 200 " is 13 characters long, so this line has exactly MAX_STATUS_LINE of them and
  // its line feed is not counted. The header section then has its own full allowance, and one byte
  // more is refused although no line has ended.
  ASSERT_TRUE(lf_ended.take("HTTP/1.1 200 " + std::string(MAX_STATUS_LINE - 13, 'k') + "\n"));
  ASSERT_TRUE(lf_ended.take(std::string(MAX_HEADER_SECTION, 'h')));
  EXPECT_FALSE(lf_ended.take("h"));
}

TEST(ContentLength, TakesOnlyATrimmedDecimalNumber) {
  struct Case {
    int line;
    std::optional<std::string> value;
    std::string expected;
  };
  const std::string invalid(INVALID_CONTENT_LENGTH);
  // A missing field is "none", but an empty one is an error. 18446744073709551615 is the largest
  // 64-bit value, and one more must be refused, not wrapped round to 0.
  const Case cases[] = {
      {__LINE__, std::nullopt, "none"},
      {__LINE__, "0", "0"},
      {__LINE__, " 42\t", "42"},
      {__LINE__, "18446744073709551615", "18446744073709551615"},
      {__LINE__, "18446744073709551616", invalid},
      {__LINE__, "", invalid},
      {__LINE__, "4 2", invalid},
      {__LINE__, "+4", invalid},
      {__LINE__, "-4", invalid},
      {__LINE__, "0x10", invalid},
      {__LINE__, "12abc", invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ResponseHead head;
    if (c.value) head.fields["content-length"] = *c.value;
    const auto length = content_length(head);
    // Three outcomes become one comparable text: the error, the number, or "none" when there is no
    // such field. The double star goes through both the result and the optional inside it.
    EXPECT_EQ(!length ? length.error() : *length ? std::to_string(**length) : "none", c.expected);
  }
}

// The body the decoder hands on for `bytes` split once at `split`, or its failure text.
std::string decode(const ResponseHead& head, std::string_view bytes, std::size_t split, bool close_after) {
  // A bad Content-Length already fails here, before any body byte is looked at.
  auto decoder = BodyDecoder::for_head(head);
  if (!decoder) return decoder.error();
  std::string body;
  const BodyDecoder::Sink sink = [&](std::string_view piece) { body += piece; };
  // The second piece is handed over even when the first one finished the body, so the decoder must
  // accept bytes after its end and keep them out of the sink.
  for (const std::string_view piece : {bytes.substr(0, split), bytes.substr(split)}) {
    if (auto taken = decoder->take(piece, sink); !taken) return taken.error();
  }
  // The close is reported only while the body is still open. Without a close, an open body gives a
  // text that no table expects, so the test fails visibly.
  if (close_after && !decoder->done()) {
    if (auto ended = decoder->end_of_input(); !ended) return ended.error();
  } else if (!decoder->done()) {
    return "<unfinished>";
  }
  return body;
}

TEST(BodyDecoder, DecodesEachFramingHoweverTheBytesArrive) {
  ResponseHead chunked;
  chunked.fields["transfer-encoding"] = "chunked";
  chunked.fields["content-length"] = "nonsense";  // not examined for a chunked body
  ResponseHead sized;
  sized.fields["content-length"] = "5";
  // With neither field set, only the close ends the body, so its row needs close_after.
  const ResponseHead until_close;
  struct Case {
    int line;
    const ResponseHead* head;
    std::string bytes;
    bool close_after;
    std::string expected;
  };
  // In the first row, size 5 gives "hello", size 1 with an ignored extension gives "!", and "A "
  // is hexadecimal 10 with a space allowed after it, 16 bytes in all. The zero chunk and its
  // trailer add nothing, and "after" lies beyond the end. The next rows accept bare line feeds
  // after size lines and a close straight after the zero chunk.
  const Case cases[] = {
      {__LINE__, &chunked, "5\r\nhello\r\n1;name=value\r\n!\r\nA \r\n0123456789\r\n0\r\nTrailer: x\r\n\r\nafter", false,
       "hello!0123456789"},
      {__LINE__, &chunked, "3\nabc\r\n0\n\n", false, "abc"},
      {__LINE__, &chunked, "3\r\nabc\r\n0\r\n", true, "abc"},
      {__LINE__, &sized, "hello, and more", false, "hello"},
      {__LINE__, &until_close, "all of it", true, "all of it"},
  };
  for (const auto& c : cases) {
    for (std::size_t split = 0; split <= c.bytes.size(); ++split) {
      SCOPED_TRACE(testing::Message() << "line " << c.line << ", split " << split);
      EXPECT_EQ(decode(*c.head, c.bytes, split, c.close_after), c.expected);
    }
  }
}

TEST(BodyDecoder, ReportsBrokenChunksAndShortBodies) {
  ResponseHead chunked;
  chunked.fields["transfer-encoding"] = "chunked";
  ResponseHead sized;
  sized.fields["content-length"] = "10";
  ResponseHead bad_length;
  bad_length.fields["content-length"] = "ten";
  const std::string invalid_length(INVALID_CHUNK_LENGTH);
  const std::string no_end(CHUNK_WITHOUT_END);
  const std::string short_body(BODY_CUT_SHORT);
  struct Case {
    int line;
    const ResponseHead* head;
    std::string bytes;
    std::string expected;
  };
  // Seventeen hexadecimal digits starting with 1 make 2^64, one more than 64 bits hold. The row of
  // zeros fails by its length, not its value. After chunk data a bare line feed is refused, unlike
  // after a size line, and a close without a zero chunk counts as cut short even when the last
  // chunk was whole.
  const Case cases[] = {
      {__LINE__, &chunked, "zz\r\nhello\r\n", invalid_length},
      {__LINE__, &chunked, "\r\nhello\r\n", invalid_length},
      {__LINE__, &chunked, "-5\r\nhello\r\n", invalid_length},
      {__LINE__, &chunked, "10000000000000000\r\n", invalid_length},
      {__LINE__, &chunked, std::string(MAX_CHUNK_SIZE_LINE + 1, '0'), invalid_length},
      {__LINE__, &chunked, "5\r\nhelloX\r\n", no_end},
      {__LINE__, &chunked, "5\r\nhello\n0\r\n\r\n", no_end},
      {__LINE__, &chunked, "5\r\nhel", short_body},
      {__LINE__, &chunked, "5\r\nhello\r\n", short_body},
      {__LINE__, &sized, "short", short_body},
      {__LINE__, &bad_length, "", std::string(INVALID_CONTENT_LENGTH)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Splitting at the end passes all bytes in one piece, and the close is always reported so that
    // short bodies reach end_of_input.
    EXPECT_EQ(decode(*c.head, c.bytes, c.bytes.size(), true), c.expected);
  }
}

}  // namespace
}  // namespace stowlet::webpage
