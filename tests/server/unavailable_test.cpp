/*
 * Checks the 503 answers for work the service turns away, first as the two answer functions build
 * them, then as they arrive over a socket. The wire test runs the fixture's server twice: once
 * with its only worker blocked and no room for waiting work, then with a body budget smaller than
 * the requests it sends. form_post() writes those requests, and expect_refusal() holds what the
 * response to each must contain, as JSON or as text.
 */
#include "server/internal/unavailable.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <initializer_list>
#include <string>

#include <fmt/format.h>

#include "feed/feed.hpp"
#include "http/options.hpp"
#include "server_fixture.hpp"

namespace stowlet::server {
namespace {

using namespace std::chrono_literals;

TEST(UnavailableAnswer, Says503WhyAndWhenToTryAgainInTextOrJson) {
  const struct {
    // Carried into SCOPED_TRACE, so a failure inside the shared loop names the row it came from.
    int line;
    http::Unavailable reason;
    std::string why;
  } cases[] = {
      {__LINE__, http::Unavailable::BodyBudget, "Too many requests at once, try again later"},
      {__LINE__, http::Unavailable::QueueFull, "Too many links waiting, try again later"},
      {__LINE__, http::Unavailable::Stopping, "Service is stopping"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.line);
    const auto text = unavailable_answer(row.reason);
    const auto json = json_unavailable_answer(row.reason);
    EXPECT_EQ(std::get<std::string>(text.body), "Failed: " + row.why + "\n");
    EXPECT_EQ(*text.header("Content-Type"), "text/plain; charset=UTF-8");
    // fmt turns doubled braces into literal ones, so the outer pair belongs to the JSON object and
    // only the inner {} takes the message.
    EXPECT_EQ(std::get<std::string>(json.body), fmt::format(R"({{"status":"error","message":"{}"}})", row.why));
    EXPECT_EQ(*json.header("Content-Type"), "application/json");
    for (const auto* response : {&text, &json}) {
      EXPECT_EQ(response->status, 503);
      ASSERT_NE(response->header("Retry-After"), nullptr);
      EXPECT_EQ(*response->header("Retry-After"), std::to_string(http::RETRY_AFTER.count()));
      ASSERT_NE(response->header("Access-Control-Allow-Origin"), nullptr);
    }
  }
}

// The token always comes first, so `fields` must be empty or start with "&": "&q=x" gives a body
// of "token=...&q=x". Content-Length is taken from the finished body and stays right for any
// fields.
std::string form_post(std::string_view target, std::string_view fields) {
  const std::string body = fmt::format("token={}{}", PRIVATE_TOKEN, fields);
  return fmt::format(
      "POST {} HTTP/1.1\r\nHost: test\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: {}\r\n\r\n{}",
      target, body.size(), body);
}

class Refusals : public ServerFixture {
 protected:
  // A fatal failure in SetUp() keeps the test body from running, so no server is started on a feed
  // that could not be saved.
  void SetUp() override { ASSERT_TRUE(feed::Feed::create(feed_path()).value().save()); }

  // The refusal on the wire, in the route's words.
  static void expect_refusal(const std::optional<test::HttpResponse>& response, bool json, std::string_view why) {
    // A fatal assertion leaves only this helper, so the caller's loop still goes on to its
    // remaining rows.
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 503);
    EXPECT_EQ(response->header("Retry-After"), std::to_string(http::RETRY_AFTER.count()));
    if (json) {
      EXPECT_EQ(response->header("Content-Type"), "application/json");
      EXPECT_EQ(response->body, fmt::format(R"({{"status":"error","message":"{}"}})", why));
    } else {
      EXPECT_EQ(response->header("Content-Type"), "text/plain; charset=UTF-8");
      EXPECT_EQ(response->body, fmt::format("Failed: {}\n", why));
    }
  }
};

// A route that answers in JSON is refused in JSON by the HTTP component too, whatever refuses
// it; the others keep their text.
TEST_F(Refusals, EachRouteIsRefusedInItsOwnWords) {
  // One worker, held by an add whose page does not come; no work may wait for it.
  std::promise<void> entered;
  std::promise<void> release;
  // A shared future can be copied, which lets the lambda below hold its own copy and remain
  // copyable itself.
  const auto released = release.get_future().share();
  fetcher_ = [&entered, released](std::string_view, std::stop_token) -> std::expected<webpage::WebPage, webpage::WebPageError> {
    // A promise can be fulfilled once and a second set_value() throws, so just one request in this
    // test may get as far as the fetcher.
    entered.set_value();
    // The limit frees the worker in the end even if nothing releases it.
    released.wait_for(10s);
    return webpage::WebPage{};
  };
  ServerOptions options;
  options.request_workers = 1;
  options.max_waiting_work = 0;
  start(options);
  test::RawClient holding(port());
  holding.send(form_post("/add", "&url=urn:x:held"));
  // The worker must be known to be busy before the next requests go out; otherwise one of them
  // could take it and not be refused.
  ASSERT_EQ(entered.get_future().wait_for(5s), std::future_status::ready);
  struct Row {
    int line;
    std::string request;
    bool json;
  };
  const auto expect_refusals = [this](std::initializer_list<Row> rows, std::string_view why) {
    for (const auto& row : rows) {
      SCOPED_TRACE(row.line);
      expect_refusal(test::exchange(port(), row.request), row.json, why);
    }
  };
  expect_refusals({{__LINE__, form_post("/list", ""), true},
                   {__LINE__, form_post("/add", "&url=urn:x:refused"), false},
                   {__LINE__, form_post("/remove", "&url=urn:x:held"), false}},
                  "Too many links waiting, try again later");
  // Lets the held add finish; its 201 shows that refusing the others did not disturb work already
  // accepted.
  release.set_value();
  const auto added = holding.read_response();
  ASSERT_TRUE(added);
  EXPECT_EQ(added->status, 201);
  stop();

  // Bodies that never fit the budget wait for room and are refused at the end of their wait.
  options = {};
  // The options were reset first, so the worker and queue limits of the first half cannot be what
  // refuses here.
  options.body_budget = 8;
  // Well below the client's own five-second time-out, so the refusal arrives before the client
  // gives up.
  options.transfer_timeout = 200ms;
  start(options);
  expect_refusals({{__LINE__, form_post("/info", ""), true},
                   {__LINE__, form_post("/list", ""), true},
                   {__LINE__, form_post("/search", "&q=x"), true},
                   {__LINE__, form_post("/entry", "&id=x"), true},
                   {__LINE__, form_post("/add", "&url=urn:x:waiting"), false}},
                  "Too many requests at once, try again later");
}

}  // namespace
}  // namespace stowlet::server
