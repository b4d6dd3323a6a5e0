#include "server/form_intake.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fake_body.hpp"
#include "support/log_capture.hpp"

namespace stowlet::server {
namespace {

http::Request form_request(std::optional<std::string> content_type, http::BodyReader& body) {
  http::Request request;
  request.method = "POST";
  request.target = "/add";
  if (content_type) request.headers.push_back({"Content-Type", *content_type});
  request.body = &body;
  return request;
}

constexpr RequestError MISSING_CONTENT_TYPE{"Missing Content-Type", 400};
constexpr RequestError UNPARSEABLE{"Unable to parse content type", 415};
constexpr RequestError MEDIA_TYPE{"Unsupported media type", 415};
constexpr RequestError CHARSET{"Unsupported character set", 415};

TEST(CheckContentType, AcceptsUtf8FormsAndRefusesEverythingElse) {
  struct Case {
    int line;
    std::optional<std::string> content_type;
    std::optional<RequestError> error;
  };
  const Case cases[] = {
      {__LINE__, std::nullopt, MISSING_CONTENT_TYPE},
      {__LINE__, "application/x-www-form-urlencoded", std::nullopt},
      {__LINE__, "Application/X-WWW-Form-URLEncoded; Charset=UTF-8", std::nullopt},
      {__LINE__, "application/x-www-form-urlencoded;charset=utf-8", std::nullopt},
      {__LINE__, "application/x-www-form-urlencoded \t; \tcharset=utf-8", std::nullopt},
      {__LINE__, "application/x-www-form-urlencoded; charset=\"utf-8\"", std::nullopt},
      {__LINE__, "application/x-www-form-urlencoded; charset=\"UTF-8\"", std::nullopt},
      {__LINE__, "application/x-www-form-urlencoded; charset=\"utf\\-8\"", std::nullopt},
      {__LINE__, "application/x-www-form-urlencoded; a=b; charset=utf-8", std::nullopt},
      {__LINE__, "application/x-www-form-urlencoded; a=\"x;y=z\"", std::nullopt},
      {__LINE__, "application/x-www-form-urlencoded;", std::nullopt},
      {__LINE__, "application/x-www-form-urlencoded;;charset=utf-8;", std::nullopt},
      {__LINE__, "  application/x-www-form-urlencoded  ", std::nullopt},
      // Only the first charset parameter counts.
      {__LINE__, "application/x-www-form-urlencoded; charset=utf-8; charset=latin1", std::nullopt},
      {__LINE__, "application/x-www-form-urlencoded; charset=latin1; charset=utf-8", CHARSET},
      {__LINE__, "application/x-www-form-urlencoded; charset=iso-8859-1", CHARSET},
      {__LINE__, "application/x-www-form-urlencoded; charset=utf8", CHARSET},
      {__LINE__, "application/x-www-form-urlencoded; charset=\"\"", CHARSET},
      {__LINE__, "multipart/form-data; boundary=x", MEDIA_TYPE},
      {__LINE__, "application/json", MEDIA_TYPE},
      {__LINE__, "text/plain; charset=utf-8", MEDIA_TYPE},
      {__LINE__, "application/x-www-form-urlencoded+x", MEDIA_TYPE},
      {__LINE__, "formdata", UNPARSEABLE},
      {__LINE__, "", UNPARSEABLE},
      {__LINE__, "/x-www-form-urlencoded", UNPARSEABLE},
      {__LINE__, "application/", UNPARSEABLE},
      {__LINE__, "application /x-www-form-urlencoded", UNPARSEABLE},
      {__LINE__, "application/x-www-form-urlencoded charset=utf-8", UNPARSEABLE},
      {__LINE__, "application/x-www-form-urlencoded; charset", UNPARSEABLE},
      {__LINE__, "application/x-www-form-urlencoded; charset=", UNPARSEABLE},
      {__LINE__, "application/x-www-form-urlencoded; charset = utf-8", UNPARSEABLE},
      {__LINE__, "application/x-www-form-urlencoded; charset=\"utf-8", UNPARSEABLE},
      {__LINE__, "application/x-www-form-urlencoded; charset=utf-8 x", UNPARSEABLE},
      {__LINE__, "application/x-www-form-urlencoded; =utf-8", UNPARSEABLE},
      {__LINE__, "application/x-www-form-urlencoded; a=b@c", UNPARSEABLE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.line);
    FakeBody body("token=x");
    const auto request = form_request(c.content_type, body);
    const auto result = check_content_type(request);
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *c.error);
    } else {
      EXPECT_TRUE(result);
    }
    EXPECT_EQ(body.reads, 0);
  }
}

TEST(CheckContentType, UsesTheFirstContentTypeHeaderWhateverItsCase) {
  FakeBody body("");
  http::Request request = form_request(std::nullopt, body);
  request.headers = {{"content-TYPE", "application/x-www-form-urlencoded"}, {"Content-Type", "text/plain"}};
  EXPECT_TRUE(check_content_type(request));
  request.headers = {{"Content-Type", "text/plain"}, {"Content-Type", "application/x-www-form-urlencoded"}};
  EXPECT_EQ(check_content_type(request).error(), MEDIA_TYPE);
}

TEST(ParseMediaType, UnquotesParameterValues) {
  const auto media = parse_media_type("Text/HTML; Charset=\"a\\\"b\"; q=1");
  ASSERT_TRUE(media);
  EXPECT_EQ(media->type, "Text");
  EXPECT_EQ(media->subtype, "HTML");
  ASSERT_EQ(media->parameters.size(), 2U);
  EXPECT_EQ(media->parameters[0].name, "Charset");
  EXPECT_EQ(media->parameters[0].value, "a\"b");
  EXPECT_EQ(media->parameters[1].value, "1");
}

TEST(ReadBody, AcceptsExactlyTheLimitWhateverThePieceSizes) {
  for (const std::size_t chunk : {BODY_READ_STEP, std::size_t{1000}, std::size_t{7}}) {
    SCOPED_TRACE(chunk);
    test::LogCapture log;
    FakeBody body(std::string(MAX_BODY_SIZE, 'x'), chunk);
    auto request = form_request("application/x-www-form-urlencoded", body);
    const auto result = read_body(request);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->size(), MAX_BODY_SIZE);
    EXPECT_TRUE(std::all_of(result->begin(), result->end(), [](char c) { return c == 'x'; }));
    EXPECT_LE(result->capacity(), MAX_BODY_SIZE + BODY_READ_STEP);
    EXPECT_EQ(body.largest_request, BODY_READ_STEP);
    EXPECT_TRUE(log.records().empty());
  }
}

TEST(ReadBody, RefusesOneByteMoreAndStopsReading) {
  {
    test::LogCapture log;
    FakeBody body(std::string(MAX_BODY_SIZE + 1, 'x'));
    auto request = form_request("application/x-www-form-urlencoded", body);
    const auto result = read_body(request);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), (RequestError{"POST body exceeded maximum size", 413}));
    EXPECT_EQ(log.records(), std::vector<std::string>{"ERROR stowlet::server POST body exceeded maximum size"});
  }
  {
    test::LogCapture log;
    auto body = FakeBody::endless();
    auto request = form_request("application/x-www-form-urlencoded", body);
    EXPECT_EQ(read_body(request).error().status, 413);
    EXPECT_LE(body.delivered, MAX_BODY_SIZE + BODY_READ_STEP);
  }
}

TEST(ReadBody, RepeatsInterruptedReads) {
  test::LogCapture log;
  FakeBody body("url=x&token=y", 4);
  body.failures = {{0, std::make_error_code(std::errc::interrupted)},
                   {2, std::make_error_code(std::errc::interrupted)},
                   {3, std::make_error_code(std::errc::interrupted)}};
  auto request = form_request("application/x-www-form-urlencoded", body);
  const auto result = read_body(request);
  ASSERT_TRUE(result);
  EXPECT_EQ(std::string(result->begin(), result->end()), "url=x&token=y");
  EXPECT_TRUE(log.records().empty());
}

TEST(ReadBody, TurnsReadFailuresIntoServerErrors) {
  for (const auto error : {std::errc::connection_reset, std::errc::timed_out}) {
    test::LogCapture log;
    FakeBody body("url=x&token=y", 4);
    body.failures = {{2, std::make_error_code(error)}};
    auto request = form_request("application/x-www-form-urlencoded", body);
    const auto result = read_body(request);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), (RequestError{"Unable to read POST body", 500}));
    EXPECT_EQ(log.records(), std::vector<std::string>{"ERROR stowlet::server Unable to read POST body: " +
                                                      std::make_error_code(error).message()});
    EXPECT_EQ(body.reads, 3);
  }
}

TEST(DecodeForm, FollowsTheUrlencodedParser) {
  struct Case {
    int line;
    std::string body;
    std::vector<FormField> fields;
  };
  const Case cases[] = {
      {__LINE__, "", {}},
      {__LINE__, "a=b", {{"a", "b"}}},
      {__LINE__, "a", {{"a", ""}}},
      {__LINE__, "a=", {{"a", ""}}},
      {__LINE__, "=b", {{"", "b"}}},
      {__LINE__, "&&a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},
      {__LINE__, "a=b=c", {{"a", "b=c"}}},
      {__LINE__, "title=a+b%20c", {{"title", "a b c"}}},
      {__LINE__, "url=%zz", {{"url", "%zz"}}},
      {__LINE__, "a=%&b=%4&c=%4g&d=100%", {{"a", "%"}, {"b", "%4"}, {"c", "%4g"}, {"d", "100%"}}},
      {__LINE__, "%41%62=%2B+%2b", {{"Ab", "+ +"}}},
      {__LINE__, "%3D=%26", {{"=", "&"}}},
      {__LINE__, "t=%E2%82%AC%e2%82%ac", {{"t", "\u20ac\u20ac"}}},
      {__LINE__, "t=%FF", {{"t", "\uFFFD"}}},
      {__LINE__, "t=%E2%82", {{"t", "\uFFFD"}}},
      {__LINE__, "t=\xC3\xA9\xFF", {{"t", "\u00e9\uFFFD"}}},
      {__LINE__, "t=%00", {{"t", std::string(1, '\0')}}},
      {__LINE__, "url=https%3A%2F%2Fexample.com%2F%3Fq%3D1%26r%3D2",
       {{"url", "https://example.com/?q=1&r=2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.line);
    EXPECT_EQ(decode_form(c.body), c.fields);
  }
}

TEST(CheckToken, RequiresAByteForByteEqualToken) {
  const std::string secret = "0123456789abcdefghijABCDEFGHIJkl";
  const std::string one_changed = "0123456789abcdefghijABCDEFGHIJkL";
  struct Case {
    int line;
    std::string body;
    std::optional<RequestError> error;
  };
  const Case cases[] = {
      {__LINE__, "token=" + secret, std::nullopt},
      {__LINE__, "token=wrong&token=" + secret, std::nullopt},
      {__LINE__, "token=" + secret + "&token=", RequestError{"Invalid token", 401}},
      {__LINE__, "token=", RequestError{"Invalid token", 401}},
      {__LINE__, "token", RequestError{"Invalid token", 401}},
      {__LINE__, "token=" + one_changed, RequestError{"Invalid token", 401}},
      {__LINE__, "token=" + secret.substr(0, 31), RequestError{"Invalid token", 401}},
      {__LINE__, "token=" + secret + "m", RequestError{"Invalid token", 401}},
      {__LINE__, "token=" + secret + "%00", RequestError{"Invalid token", 401}},
      {__LINE__, "Token=" + secret, RequestError{"Missing token", 400}},
      {__LINE__, "url=https%3A%2F%2Fexample.com%2F&title=x", RequestError{"Missing token", 400}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.line);
    const auto fields = decode_form(c.body);
    const auto result = check_token(last_field(fields, "token"), secret);
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *c.error);
    } else {
      EXPECT_TRUE(result);
    }
  }
}

TEST(CheckToken, ConstantTimeEqualityMatchesByteEquality) {
  const std::string texts[] = {"", "a", "b", "ab", "abc", "abd", "abcd", std::string("ab\0", 3), "\xff\xfe"};
  for (const auto& a : texts) {
    for (const auto& b : texts) {
      EXPECT_EQ(constant_time_equal(a, b), a == b) << a << " vs " << b;
    }
  }
}

TEST(ReadForm, StopsAtTheFirstRefusalWithoutReadingTheBody) {
  FakeBody body("token=x");
  auto request = form_request("multipart/form-data; boundary=x", body);
  EXPECT_EQ(read_form(request).error(), MEDIA_TYPE);
  EXPECT_EQ(body.reads, 0);

  FakeBody good("token=a&token=b&url=u");
  auto accepted = form_request("application/x-www-form-urlencoded; charset=UTF-8", good);
  const auto fields = read_form(accepted);
  ASSERT_TRUE(fields);
  ASSERT_NE(last_field(*fields, "token"), nullptr);
  EXPECT_EQ(*last_field(*fields, "token"), "b");
  EXPECT_EQ(last_field(*fields, "title"), nullptr);
}

}  // namespace
}  // namespace stowlet::server
