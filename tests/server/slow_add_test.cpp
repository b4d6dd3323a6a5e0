// An add waits on its page fetch on a request worker: the event loop goes on serving every
// other connection, other adds fetch at the same time, and answers on one connection still go
// out in request order.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "feed/feed.hpp"
#include "server_fixture.hpp"
#include "support/log_capture.hpp"

namespace stowlet::server {
namespace {

using namespace std::chrono;
using test::RawClient;

// A page fetch that waits until the test opens the gate (or ten seconds pass).
class Gate {
 public:
  // The returned function keeps a pointer to this Gate, so the Gate must outlive every fetch that
  // uses it. Once opened it stays open, and later fetches pass straight through.
  PageFetcher fetcher() {
    return [this](std::string_view, std::stop_token) -> std::expected<webpage::WebPage, webpage::WebPageError> {
      // Counted before the lock is taken, so a fetch seen by entered() may not be waiting yet; the
      // predicate below covers an open() that comes in between.
      ++entered_;
      std::unique_lock lock(mutex_);
      opened_.wait_for(lock, seconds(10), [this] { return open_; });
      return webpage::WebPage{};
    };
  }
  void open() {
    {
      // Setting the flag under the mutex keeps a fetch from missing the notification between
      // testing open_ and going to sleep.
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  // Waits, bounded, until `count` fetches have started.
  bool entered(int count) const {
    // 1000 rounds of 5 ms give about five seconds, less than the ten a fetch waits, so a count
    // reached here normally means the fetches are still held.
    for (int i = 0; i < 1000 && entered_ < count; ++i) std::this_thread::sleep_for(milliseconds(5));
    return entered_ >= count;
  }

 private:
  std::atomic<int> entered_{0};
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// The url goes into the form body as it is, so callers pass it percent-encoded: a bare & would
// start another field.
std::string add_request(std::string_view url) {
  const std::string body = fmt::format("token={}&url={}", PRIVATE_TOKEN, url);
  return fmt::format(
      "POST /add HTTP/1.1\r\nHost: test\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: {}\r\n\r\n{}",
      body.size(), body);
}

std::string get(std::string_view target) { return fmt::format("GET {} HTTP/1.1\r\nHost: test\r\n\r\n", target); }

class SlowAdd : public ServerFixture {
 protected:
  void SetUp() override { ASSERT_TRUE(feed::Feed::create(feed_path()).value().save()); }
  // gate_ is destroyed as soon as this body ends, before the base class, while the fetcher still
  // points to it. Held fetches are therefore released first and the server stopped here, also when
  // a failed ASSERT left the gate shut.
  ~SlowAdd() override {
    gate_.open();
    stop();
  }

  // A feed that can't be read counts as 0 entries, which fails the comparisons in the tests
  // instead of reading through an error.
  [[nodiscard]] std::size_t entries() const {
    auto feed = feed::Feed::read(feed_path());
    return feed ? feed->document.entries.size() : 0;
  }

  Gate gate_;
};

TEST_F(SlowAdd, EveryOtherRequestIsAnsweredWhileAnAddWaitsForItsPage) {
  fetcher_ = gate_.fetcher();
  start();
  RawClient adding(port());
  adding.send(add_request("https%3A%2F%2Fexample.com%2Fslow"));
  // Without this wait the requests below could be answered before the add reached its fetch, and
  // would prove nothing.
  ASSERT_TRUE(gate_.entered(1));
  const std::string info_body = fmt::format("token={}", PRIVATE_TOKEN);
  const std::string requests[] = {
      get(feed_target()),
      get("/"),
      get("/stow"),
      get("/missing"),
      fmt::format("POST /info HTTP/1.1\r\nHost: test\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                  "Content-Length: {}\r\n\r\n{}",
                  info_body.size(), info_body),
      // Refused before any fetch: answered at once too.
      "POST /add HTTP/1.1\r\nHost: test\r\nContent-Type: text/plain\r\nContent-Length: 1\r\n\r\nx",
  };
  for (const auto& request : requests) {
    SCOPED_TRACE(request.substr(0, request.find('\r')));
    const auto before = steady_clock::now();
    const auto response = test::exchange(port(), request);
    ASSERT_TRUE(response);
    // One second is far below the ten the gate can hold, so a request stuck behind the add fails
    // here.
    EXPECT_LT(steady_clock::now() - before, seconds(1));
  }
  // Still no answer to the add, so the others were served while it was held.
  EXPECT_FALSE(adding.read_response(false, milliseconds(50)));
  gate_.open();
  const auto added = adding.read_response();
  ASSERT_TRUE(added);
  EXPECT_EQ(added->body, "Added\n");
}

TEST_F(SlowAdd, AddsOfSlowPagesFetchAtTheSameTime) {
  fetcher_ = [](std::string_view, std::stop_token) -> std::expected<webpage::WebPage, webpage::WebPageError> {
    std::this_thread::sleep_for(seconds(2));
    return webpage::WebPage{};
  };
  start();
  const auto before = steady_clock::now();
  // std::launch::async gives each exchange its own thread; a deferred one would run only inside
  // get(), one after the other.
  auto first =
      std::async(std::launch::async, [&] { return test::exchange(port(), add_request("https%3A%2F%2Fa.example%2F")); });
  auto second =
      std::async(std::launch::async, [&] { return test::exchange(port(), add_request("https%3A%2F%2Fb.example%2F")); });
  EXPECT_EQ(first.get().value_or(test::HttpResponse{}).body, "Added\n");
  EXPECT_EQ(second.get().value_or(test::HttpResponse{}).body, "Added\n");
  // Two fetches in turn need at least 4 s and two at once about 2 s, so 3.5 s tells them apart.
  EXPECT_LT(steady_clock::now() - before, milliseconds(3500));
  EXPECT_EQ(entries(), 2u);
}

TEST_F(SlowAdd, TwoAddsOfOneLinkAtOnceGiveAddedAndDuplicate) {
  fetcher_ = gate_.fetcher();
  start();
  RawClient one(port());
  RawClient two(port());
  one.send(add_request("https%3A%2F%2Fexample.com%2Fsame"));
  two.send(add_request("https%3A%2F%2Fexample.com%2Fsame"));
  // With both fetches started and held, neither add has been stored yet, so the duplicate has to
  // be noticed after the fetch.
  ASSERT_TRUE(gate_.entered(2));
  gate_.open();
  std::vector<std::string> answers;
  for (auto* client : {&one, &two}) {
    const auto response = client->read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 201);
    answers.push_back(response->body);
  }
  // Either add may win, so the answers are sorted before comparing.
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers, (std::vector<std::string>{"Added\n", "Duplicate\n"}));
  EXPECT_EQ(entries(), 1u);
}

TEST_F(SlowAdd, ARequestPipelinedBehindAnAddIsAnsweredAfterIt) {
  fetcher_ = gate_.fetcher();
  start();
  RawClient client(port());
  client.send(add_request("https%3A%2F%2Fexample.com%2Ffirst") + get("/") + get("/missing"));
  ASSERT_TRUE(gate_.entered(1));
  // The two GETs need no fetch, yet nothing may be sent ahead of the add's answer.
  EXPECT_FALSE(client.read_response(false, milliseconds(100)));
  gate_.open();
  // The three statuses differ, so they show the order: the add, then the front page, then the
  // missing one.
  for (const int status : {201, 200, 404}) {
    const auto response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, status);
  }
}

TEST_F(SlowAdd, StopLetsWaitingAddsFinishAndAnswers) {
  test::LogCapture log("info");
  fetcher_ = gate_.fetcher();
  start();
  RawClient one(port());
  RawClient two(port());
  one.send(add_request("https%3A%2F%2Fexample.com%2Fone"));
  two.send(add_request("https%3A%2F%2Fexample.com%2Ftwo"));
  ASSERT_TRUE(gate_.entered(2));
  RawClient idle(port());
  server_->stop();
  // The gate is still shut here, so the idle connection is closed without waiting for the adds.
  EXPECT_TRUE(idle.closed_by_server());
  gate_.open();
  for (auto* client : {&one, &two}) {
    const auto response = client->read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, "Added\n");
    EXPECT_EQ(response->header("Connection"), "close");
  }
  // The loop has ended before the feed file is counted.
  loop_.join();
  EXPECT_EQ(entries(), 2u);
}

// A stop reaches the fetches in progress, so a readable copy being made ends there and the add
// is answered without it.
TEST_F(SlowAdd, StopTellsTheFetchesInProgressToStop) {
  std::atomic<int> entered{0};
  std::atomic<bool> told{false};
  fetcher_ = [&](std::string_view, std::stop_token stop) -> std::expected<webpage::WebPage, webpage::WebPageError> {
    ++entered;
    // Ends at the stop request or after about ten seconds; told records which of the two it was.
    for (int i = 0; i < 1000 && !stop.stop_requested(); ++i) std::this_thread::sleep_for(milliseconds(10));
    told = stop.stop_requested();
    return webpage::WebPage{};
  };
  start();
  RawClient adding(port());
  adding.send(add_request("https%3A%2F%2Fexample.com%2Fcopying"));
  for (int i = 0; i < 1000 && entered == 0; ++i) std::this_thread::sleep_for(milliseconds(5));
  ASSERT_EQ(entered, 1);
  const auto before = steady_clock::now();
  server_->stop();
  const auto added = adding.read_response();
  ASSERT_TRUE(added);
  EXPECT_EQ(added->body, "Added\n");
  EXPECT_TRUE(told);
  // Five seconds is half the fetch's own limit, so an answer that came only because the loop ran
  // out is too late.
  EXPECT_LT(steady_clock::now() - before, seconds(5));
  loop_.join();
}

}  // namespace
}  // namespace stowlet::server
