/*
 * Checks how a form POST is taken in before an endpoint sees its fields: the Content-Type header
 * is judged first, then what became of the body, then the fields are decoded. The requests are
 * built in memory, so no socket is involved, and the body status is set by hand in place of a real
 * transport. The header check and the body check are tested alone, then read_form, which joins
 * them and has to let a content type refusal win over a body failure.
 */
#include "server/internal/form_intake.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/log_capture.hpp"

namespace stowlet::server {
namespace {

// An absent content type adds no header at all, while an empty string adds a header with an empty
// value. The two are refused differently: 400 for the absent header, 415 for the empty value.
http::Request form_request(std::optional<std::string> content_type, std::string body = "") {
  http::Request request;
  request.method = "POST";
  request.target = "/add";
  if (content_type) request.headers.push_back({"Content-Type", *content_type});
  request.body = std::move(body);
  return request;
}

constexpr RequestError MISSING_CONTENT_TYPE{"Missing Content-Type", 400};
constexpr RequestError UNPARSEABLE{"Unable to parse content type", 415};
constexpr RequestError MEDIA_TYPE{"Unsupported media type", 415};
constexpr RequestError CHARSET{"Unsupported character set", 415};

// Each row gives one header value and the refusal it should meet. A malformed value is unparseable
// even where the media type in front is the right one, as in "; a=b@c".
TEST(CheckContentType, AcceptsUtf8FormsAndRefusesEverythingElse) {
  struct Case {
    // Filled with __LINE__ in the row itself, so a failure points at the row and not at the
    // assertions shared by the loop.
    int line;
    std::optional<std::string> content_type;
    // Empty when the header is to be accepted.
    std::optional<RequestError> error;
  };
  // Accepted rows come first, then wrong charsets, wrong media types and malformed values. The
  // escaped row reaches the parser as "utf\-8" in quotes; dropping the backslash gives utf-8, so
  // it passes. An unquoted empty charset is malformed, but a quoted empty one is well formed and
  // merely unsupported.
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
    const auto request = form_request(c.content_type, "token=x");
    const auto result = check_content_type(request);
    if (c.error) {
      // Stops the test before error() is read from a result that holds none.
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *c.error);
    } else {
      EXPECT_TRUE(result);
    }
  }
}

TEST(CheckContentType, UsesTheFirstContentTypeHeaderWhateverItsCase) {
  http::Request request = form_request(std::nullopt);
  // The oddly cased header has to be found first. A lookup that minded case would skip it, reach
  // text/plain and refuse.
  request.headers = {{"content-TYPE", "application/x-www-form-urlencoded"}, {"Content-Type", "text/plain"}};
  EXPECT_TRUE(check_content_type(request));
  // With the order swapped, the acceptable second header must not rescue the first.
  request.headers = {{"Content-Type", "text/plain"}, {"Content-Type", "application/x-www-form-urlencoded"}};
  EXPECT_EQ(check_content_type(request).error(), MEDIA_TYPE);
}

TEST(ReadBody, AnswersForWhatBecameOfTheBody) {
  // Its message text depends on the platform, so the expected log record is built from the same
  // error code instead of a literal.
  const auto timed_out = std::make_error_code(std::errc::timed_out);
  const struct {
    int line;
    http::BodyStatus status;
    std::error_code error;
    // Empty when the body is to be handed over.
    std::optional<RequestError> refusal;
    std::vector<std::string> records;
  } cases[] = {
      {__LINE__, http::BodyStatus::Complete, {}, std::nullopt, {}},
      {__LINE__,
       http::BodyStatus::OverLimit,
       {},
       RequestError{"POST body exceeded maximum size", 413},
       {"ERROR stowlet::server POST body exceeded maximum size"}},
      {__LINE__,
       http::BodyStatus::Failed,
       timed_out,
       RequestError{"Unable to read POST body", 500},
       {"ERROR stowlet::server Unable to read POST body: " + timed_out.message()}},
      {__LINE__,
       http::BodyStatus::Unread,
       {},
       RequestError{"Unable to read POST body", 500},
       {"ERROR stowlet::server Unable to read POST body: the body was not read"}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.line);
    // Made anew for each row, so records of one row cannot count for the next.
    test::LogCapture log;
    // The complete row carries exactly MAX_BODY_SIZE bytes, which shows that the limit itself is
    // still allowed. The refused rows need no bytes, since their status alone decides.
    auto request =
        form_request("application/x-www-form-urlencoded",
                     row.status == http::BodyStatus::Complete ? std::string(MAX_BODY_SIZE, 'x') : std::string());
    request.body_status = row.status;
    request.body_error = row.error;
    const auto result = read_body(request);
    if (row.refusal) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *row.refusal);
    } else {
      ASSERT_TRUE(result);
      EXPECT_EQ(result->size(), MAX_BODY_SIZE);
    }
    // Compares the whole list, so the complete row, which expects none, also proves that success
    // logs nothing.
    EXPECT_EQ(log.records(), row.records);
  }
}

TEST(ReadForm, StopsAtTheFirstRefusalWithoutReadingTheBody) {
  // A content type that fails decides, even over a body that could not be read.
  auto request = form_request("multipart/form-data; boundary=x");
  // Had the body been looked at first, the answer would be the 500 for an unreadable body and not
  // the 415.
  request.body_status = http::BodyStatus::Failed;
  EXPECT_EQ(read_form(request).error(), MEDIA_TYPE);

  // The token is given twice to show that the last value counts: "a" is passed over for "b".
  auto accepted = form_request("application/x-www-form-urlencoded; charset=UTF-8", "token=a&token=b&url=u");
  const auto fields = read_form(accepted);
  ASSERT_TRUE(fields);
  ASSERT_NE(last_field(*fields, "token"), nullptr);
  EXPECT_EQ(*last_field(*fields, "token"), "b");
  // A field that was not sent is a null pointer, so callers must test before they dereference.
  EXPECT_EQ(last_field(*fields, "title"), nullptr);
}

}  // namespace
}  // namespace stowlet::server
