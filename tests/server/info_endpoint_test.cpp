#include "server/internal/info_endpoint.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <fmt/format.h>

#include "base/constants.hpp"
#include "server/internal/form_intake.hpp"
#include "support/tokens.hpp"

namespace stowlet::server {
namespace {

constexpr std::string_view TOKEN = test::PRIVATE_TOKEN;

struct Answer {
  std::uint16_t status;
  boost::json::object json;

  // The string member's value; "(none)" when there is no such string member.
  [[nodiscard]] std::string member(std::string_view key) const {
    const auto* value = json.if_contains(key);
    return value != nullptr && value->is_string() ? std::string(value->as_string()) : "(none)";
  }
};

// Posts the body as the HTTP component hands it over (left unread when the content type is
// refused, over the limit when too long), checks what every answer of the endpoint shares (the
// headers, and a body that is compact JSON: an object of exactly two string members) and
// returns the parsed answer.
Answer post(std::string body, std::optional<std::string> content_type = "application/x-www-form-urlencoded") {
  http::Request request;
  request.method = "POST";
  request.target = "/info";
  if (content_type) request.headers.push_back({"Content-Type", *content_type});
  if (!check_content_type(request)) {
    request.body_status = http::BodyStatus::Unread;
  } else if (body.size() > MAX_BODY_SIZE) {
    request.body_status = http::BodyStatus::OverLimit;
  } else {
    request.body = std::move(body);
  }
  const auto response = handle_info(request, TOKEN);

  EXPECT_EQ(response.headers.size(), 2U);
  if (response.headers.size() == 2) {
    EXPECT_EQ(response.headers[0].name, "Content-Type");
    EXPECT_EQ(response.headers[0].value, "application/json");
    EXPECT_EQ(response.headers[1].name, "Access-Control-Allow-Origin");
    EXPECT_EQ(response.headers[1].value, "*");
  }
  const std::string& text = std::get<std::string>(response.body);
  boost::system::error_code error;
  const auto value = boost::json::parse(text, error);
  EXPECT_FALSE(error) << text;
  // Compact: written back without white space, the document is the same text.
  EXPECT_EQ(boost::json::serialize(value), text);
  EXPECT_TRUE(value.is_object()) << text;
  Answer answer{response.status, value.is_object() ? value.as_object() : boost::json::object{}};
  EXPECT_EQ(answer.json.size(), 2U) << text;
  for (const auto& member : answer.json) EXPECT_TRUE(member.value().is_string()) << text;
  return answer;
}

TEST(InfoEndpoint, AnswersOkAndTheVersionForTheRightToken) {
  const auto answer = post(fmt::format("url=https%3A%2F%2Fexample.com%2F&token={}&title=x", TOKEN));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.member("status"), "ok");
  EXPECT_EQ(answer.member("version"), base::VERSION);
}

TEST(InfoEndpoint, AnswersEveryRefusalWithItsStatusAndMessage) {
  const std::string token = fmt::format("token={}", TOKEN);
  std::string one_changed = token;
  one_changed.back() = one_changed.back() == 'x' ? 'y' : 'x';
  struct Case {
    int line;
    std::optional<std::string> content_type;
    std::string body;
    std::uint16_t status;
    std::string_view message;
  };
  const Case cases[] = {
      {__LINE__, std::nullopt, token, 400, "Missing Content-Type"},
      {__LINE__, "formdata", token, 415, "Unable to parse content type"},
      {__LINE__, "application/json", "{\"token\":\"x\"}", 415, "Unsupported media type"},
      {__LINE__, "application/x-www-form-urlencoded; charset=\"latin1\"", token, 415, "Unsupported character set"},
      {__LINE__, "application/x-www-form-urlencoded", std::string(MAX_BODY_SIZE + 1, 'a'), 413,
       "POST body exceeded maximum size"},
      {__LINE__, "application/x-www-form-urlencoded", "url=x", 400, "Missing token"},
      {__LINE__, "application/x-www-form-urlencoded", one_changed, 401, "Invalid token"},
      {__LINE__, "application/x-www-form-urlencoded", token + "&token=", 401, "Invalid token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.line);
    const auto answer = post(c.body, c.content_type);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.member("status"), "error");
    EXPECT_EQ(answer.member("message"), c.message);
  }
}

}  // namespace
}  // namespace stowlet::server
