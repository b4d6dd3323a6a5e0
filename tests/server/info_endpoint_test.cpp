/*
 * Tests /info at two levels. The first tests call handle_info on requests built in memory, which
 * is enough for statuses, messages and the shape of the JSON. The InfoOverHttp tests send raw
 * bytes to a running server, for what depends on the connection: the interim 100 Continue, a body
 * that stalls, and the feed file staying untouched. At both levels one helper checks the headers
 * and the two string members shared by the answers, so the tests themselves compare just status
 * and text.
 */
#include "server/internal/info_endpoint.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <fmt/format.h>

#include "base/constants.hpp"
#include "server/internal/form_intake.hpp"
#include "server_fixture.hpp"
#include "support/files.hpp"
#include "support/http_client.hpp"
#include "support/log_capture.hpp"
#include "support/tokens.hpp"

namespace stowlet::server {
namespace {

constexpr std::string_view TOKEN = test::PRIVATE_TOKEN;
constexpr std::string_view FORM = "application/x-www-form-urlencoded";

// Holds the parsed answer by value, so it outlives the response it was read from.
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
  // The content type is asked about before the size, so a long body under a refused type counts as
  // unread and not as over the limit. This only picks the state of the body; handle_info still
  // judges the header for itself.
  if (!check_content_type(request)) {
    request.body_status = http::BodyStatus::Unread;
  } else if (body.size() > MAX_BODY_SIZE) {
    request.body_status = http::BodyStatus::OverLimit;
  } else {
    request.body = std::move(body);
  }
  const auto response = handle_info(request, TOKEN);

  EXPECT_EQ(response.headers.size(), 2U);
  // The fatal ASSERT macros cannot be used in a function that returns a value, so this guard keeps
  // the indexing below in range after a wrong count.
  if (response.headers.size() == 2) {
    EXPECT_EQ(response.headers[0].name, "Content-Type");
    EXPECT_EQ(response.headers[0].value, "application/json");
    EXPECT_EQ(response.headers[1].name, "Access-Control-Allow-Origin");
    EXPECT_EQ(response.headers[1].value, "*");
  }
  // Throws if the body holds another alternative than a string, which fails the test.
  const std::string& text = std::get<std::string>(response.body);
  boost::system::error_code error;
  // On a parse error the value is null, so the checks below fail as well but can still run.
  const auto value = boost::json::parse(text, error);
  EXPECT_FALSE(error) << text;
  // Compact: written back without white space, the document is the same text.
  EXPECT_EQ(boost::json::serialize(value), text);
  EXPECT_TRUE(value.is_object()) << text;
  // Anything but an object becomes an empty object here, so that as_object() is not called on the
  // wrong kind and the size check reports it.
  Answer answer{response.status, value.is_object() ? value.as_object() : boost::json::object{}};
  EXPECT_EQ(answer.json.size(), 2U) << text;
  for (const auto& member : answer.json) EXPECT_TRUE(member.value().is_string()) << text;
  return answer;
}

TEST(InfoEndpoint, AnswersOkAndTheVersionForTheRightToken) {
  // The token stands between two other fields, so it has to be found by name and not by position.
  const auto answer = post(fmt::format("url=https%3A%2F%2Fexample.com%2F&token={}&title=x", TOKEN));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.member("status"), "ok");
  EXPECT_EQ(answer.member("version"), base::VERSION);
}

TEST(InfoEndpoint, AnswersEveryRefusalWithItsStatusAndMessage) {
  const std::string token = fmt::format("token={}", TOKEN);
  std::string one_changed = token;
  // Changes the last character to one that surely differs, keeping the length: a token ending in x
  // now ends in y, any other now ends in x.
  one_changed.back() = one_changed.back() == 'x' ? 'y' : 'x';
  struct Case {
    int line;
    std::optional<std::string> content_type;
    std::string body;
    std::uint16_t status;
    std::string_view message;
  };
  // The oversized row is one byte over the limit, the smallest body that must be refused. In the
  // last row a right token is followed by an empty one; the last counts, and being present but
  // empty it is invalid, not missing.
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

// ---- Over HTTP: what only the wire shows ----

// POST with this body, as a client sends it, closing the connection after the answer.
std::string request_bytes(std::string_view target, std::string_view body,
                          std::optional<std::string_view> content_type = FORM, std::string_view extra = "") {
  // The extra text goes in just before the blank line that ends the head, so it must consist of
  // whole header lines, each with its own CRLF.
  std::string bytes = fmt::format("POST {} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n", target);
  if (content_type) bytes += fmt::format("Content-Type: {}\r\n", *content_type);
  // The length is taken from the full body. Tests that cut bytes off the end afterwards thus still
  // announce the whole of it.
  bytes += fmt::format("Content-Length: {}\r\n{}\r\n", body.size(), extra);
  return bytes + std::string(body);
}

class InfoOverHttp : public ServerFixture {
 protected:
  void SetUp() override {
    write_feed("<feed/>", std::chrono::system_clock::now());
    ServerOptions options;
    // Kept short because the stalled body test has to wait it out.
    options.stall_timeout = std::chrono::milliseconds(300);
    start(options);
  }

  test::HttpResponse post_to(std::string_view target, std::string_view body,
                             std::optional<std::string_view> content_type = FORM) {
    // Each request asks for the connection to be closed, so each gets a client of its own.
    test::RawClient client(port());
    client.send(request_bytes(target, body, content_type));
    auto response = client.read_response();
    EXPECT_TRUE(response) << "no response to POST " << target;
    // Without a response the caller gets an empty one, and its own checks fail instead of
    // dereferencing nothing.
    return response.value_or(test::HttpResponse{});
  }

  // The /info answer, a JSON object of exactly two strings, as a map; its headers checked.
  static std::map<std::string, std::string> info_json(const test::HttpResponse& response) {
    EXPECT_EQ(response.header("Content-Type"), "application/json");
    EXPECT_EQ(response.header("Access-Control-Allow-Origin"), "*");
    boost::system::error_code error;
    const auto value = boost::json::parse(response.body, error);
    EXPECT_FALSE(error) << response.body;
    EXPECT_TRUE(value.is_object()) << response.body;
    // An empty map makes the caller's lookups yield empty strings, which then fail to match.
    if (error || !value.is_object()) return {};
    std::map<std::string, std::string> members;
    for (const auto& member : value.as_object()) {
      EXPECT_TRUE(member.value().is_string()) << response.body;
      if (member.value().is_string()) members[std::string(member.key())] = member.value().as_string();
    }
    EXPECT_EQ(members.size(), 2U) << response.body;
    return members;
  }
};

TEST_F(InfoOverHttp, AnswersJsonForEveryOutcome) {
  struct Case {
    int line;
    std::optional<std::string_view> content_type;
    std::string body;
    int status;
    std::string_view key;
    std::string_view value;
  };
  // The row with x added to the right token shows that a matching beginning is not enough.
  const Case cases[] = {
      {__LINE__, FORM, fmt::format("url=x&token={}", TOKEN), 200, "version", base::VERSION},
      {__LINE__, FORM, "url=x", 400, "message", "Missing token"},
      {__LINE__, FORM, fmt::format("token={}x", TOKEN), 401, "message", "Invalid token"},
      {__LINE__, "application/json", "{\"token\":\"x\"}", 415, "message", "Unsupported media type"},
      {__LINE__, std::nullopt, "token=x", 400, "message", "Missing Content-Type"},
  };
  // Read before the requests and compared after them: no outcome of /info, success included, may
  // alter the feed.
  const std::string before = test::read_file(feed_path());
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.line);
    const auto response = post_to("/info", c.body, c.content_type);
    EXPECT_EQ(response.status, c.status);
    // Not const, because operator[] inserts an empty string for a missing key; the comparison then
    // fails in plain sight.
    auto json = info_json(response);
    EXPECT_EQ(json["status"], c.status == 200 ? "ok" : "error");
    EXPECT_EQ(json[std::string(c.key)], c.value);
  }
  EXPECT_EQ(test::read_file(feed_path()), before);
}

TEST_F(InfoOverHttp, SendsContinueOnlyWhenTheBodyIsRead) {
  const std::string body = fmt::format("token={}", TOKEN);
  // Builds the full request and cuts the body off again. The server therefore sees a
  // Content-Length for bytes that are still to come, as it would from a client waiting for 100
  // Continue.
  const auto head = [&](std::string_view content_type) {
    std::string bytes = request_bytes("/info", body, content_type, "Expect: 100-continue\r\n");
    bytes.resize(bytes.size() - body.size());
    return bytes;
  };
  {
    // Refused on its Content-Type: the final answer comes at once, with no interim response.
    test::RawClient client(port());
    client.send(head("text/plain"));
    // The first response read must already be the 415. A server that sent the interim answer
    // regardless would show a 100 here.
    const auto response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 415);
    EXPECT_EQ(info_json(*response)["message"], "Unsupported media type");
  }
  {
    test::RawClient client(port());
    client.send(head(FORM));
    // The body is held back until the interim answer has arrived, and the same connection then
    // carries the final one.
    const auto interim = client.read_response();
    ASSERT_TRUE(interim);
    EXPECT_EQ(interim->status_line, "HTTP/1.1 100 Continue");
    client.send(body);
    const auto response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(info_json(*response)["status"], "ok");
  }
}

TEST_F(InfoOverHttp, AnswersAStalledBodyAndGoesOn) {
  test::LogCapture log("error");
  test::RawClient client(port());
  std::string bytes = request_bytes("/info", std::string(100, 'a'));
  bytes.resize(bytes.size() - 90);  // ten bytes of the body, then nothing
  // The client stays open without sending more, so the server meets silence and not a closed
  // connection.
  client.send(bytes);
  const auto response = client.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 500);
  EXPECT_EQ(info_json(*response)["message"], "Unable to read POST body");
  // Guards the access to the first record below.
  ASSERT_FALSE(log.records().empty());
  // Compares just the beginning, since the text after the colon is the cause of the failure and is
  // not fixed here.
  EXPECT_TRUE(log.records()[0].starts_with("ERROR stowlet::server Unable to read POST body: ")) << log.records()[0];
  // A new connection gets a normal answer, so the stalled one has not blocked the server.
  EXPECT_EQ(info_json(post_to("/info", fmt::format("token={}", TOKEN)))["status"], "ok");
}

}  // namespace
}  // namespace stowlet::server
