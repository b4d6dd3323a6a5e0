// Runs `stowlet FEED_PATH` against a loopback page server and checks what the feed file keeps:
// a Last-Modified that changes with every save, a FIFO at the feed path, and durability of every
// answered addition across SIGKILL at random moments.
#include <signal.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "base/http_date.hpp"
#include "support/files.hpp"
#include "support/http_client.hpp"
#include "support/page_server.hpp"
#include "support/process.hpp"
#include "support/service.hpp"
#include "support/tokens.hpp"

namespace stowlet::test {
namespace {

using namespace std::chrono_literals;

// The body of the answer to POST /add for `url`, or nothing when no complete answer came.
// `peer_gone`: whether the service may be gone (killed) before or during the exchange.
std::optional<std::string> add(std::uint16_t port, const std::string& url,
                               RawClient::PeerGone peer_gone = RawClient::PeerGone::Fails) {
  std::string body = "token=" + std::string(PRIVATE_TOKEN) + "&url=";
  for (const char c : url) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      body += c;
    } else {
      body += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  auto response = test::exchange(port,
                                 fmt::format("POST /add HTTP/1.1\r\nHost: t\r\nConnection: close\r\n"
                                             "Content-Type: application/x-www-form-urlencoded\r\n"
                                             "Content-Length: {}\r\n\r\n{}",
                                             body.size(), body),
                                 false, peer_gone);
  if (!response) return std::nullopt;
  return response->body;
}

std::optional<HttpResponse> poll(std::uint16_t port, std::optional<std::string> since = std::nullopt) {
  std::string request = "GET /feed/" + std::string(FEED_TOKEN) + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n";
  if (since) request += "If-Modified-Since: " + *since + "\r\n";
  return test::exchange(port, request + "\r\n");
}

TEST(FeedStore, LastModifiedChangesWithEverySaveWithinOneSecond) {
  TempDir dir;
  PageServer pages(Reply::html("<title>Page</title>"));
  Service service(dir.file("feed.xml"));
  ASSERT_NE(service.port(), 0) << service.child().err_so_far();

  // poll, add, poll, add in the same second: each poll with an earlier Last-Modified sees 200.
  auto first = poll(service.port());
  ASSERT_TRUE(first && first->status == 200);
  const std::string created = first->header("Last-Modified").value_or("");
  EXPECT_EQ(add(service.port(), pages.url("/one")), "Added\n");
  auto second = poll(service.port());
  ASSERT_TRUE(second && second->status == 200);
  const std::string after_one = second->header("Last-Modified").value_or("");
  EXPECT_EQ(add(service.port(), pages.url("/two")), "Added\n");

  for (const std::string& since : {after_one, created}) {
    SCOPED_TRACE(since);
    auto polled = poll(service.port(), since);
    ASSERT_TRUE(polled);
    EXPECT_EQ(polled->status, 200);
    EXPECT_NE(polled->body.find(pages.url("/two")), std::string::npos);
  }
  // Nothing saved since: the file's own second still gives 304. (The Last-Modified sent may be
  // clamped to the Date while the file is dated ahead of the clock, which costs a full answer.)
  struct stat status {};
  ASSERT_EQ(::stat(dir.file("feed.xml").c_str(), &status), 0);
  auto unchanged = poll(service.port(),
                        base::format_http_date(std::chrono::sys_seconds(std::chrono::seconds(status.st_mtim.tv_sec))));
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(unchanged->status, 304);
  service.child().signal(SIGTERM);
  EXPECT_EQ(service.child().wait().status, 0);
}

TEST(FeedStore, AFifoAtTheFeedPathStopsTheStartAtOnce) {
  TempDir dir;
  const std::string fifo = dir.file("feed.xml");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto result = run_process(stowlet_binary(), {fifo}, service_environment(), 10s);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Unable to read feed at " + fifo + ": I/O error: not a regular file\n");
}

// Adds links while the service is killed with SIGKILL at random moments and started again. Every
// link answered "Added" must be in the feed afterwards, and every start must succeed, which it
// does only when the feed file reads.
TEST(FeedStore, EveryAnsweredAddSurvivesSigkill) {
  constexpr int KILLS = 30;
  constexpr auto LONGEST_LIFE = 120ms;
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> life_ms(0, static_cast<int>(LONGEST_LIFE.count()));

  TempDir dir;
  const std::string feed = dir.file("feed.xml");
  PageServer pages(Reply::html("<title>Page</title>"));
  std::vector<std::string> answered;
  int next = 0;
  for (int kill = 0; kill < KILLS; ++kill) {
    SCOPED_TRACE(kill);
    Service service(feed);
    ASSERT_NE(service.port(), 0) << service.child().err_so_far();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(life_ms(random));
    std::thread killer([&] {
      std::this_thread::sleep_until(deadline);
      service.child().signal(SIGKILL);
    });
    // Adds until the process is gone; an add in flight at the kill gets no answer.
    for (int i = 0; i < 1000; ++i) {
      const std::string url = pages.url("/" + std::to_string(next++));
      const auto answer = add(service.port(), url, RawClient::PeerGone::Tolerated);
      if (!answer) break;
      ASSERT_EQ(*answer, "Added\n");
      answered.push_back(url);
    }
    killer.join();
    EXPECT_EQ(service.child().wait().status, 128 + SIGKILL);
  }

  Service last(feed);
  ASSERT_NE(last.port(), 0) << last.child().err_so_far();
  const std::string bytes = read_file(feed);
  EXPECT_TRUE(bytes.ends_with("</feed>"));
  for (const std::string& url : answered) {
    EXPECT_NE(bytes.find("<link href=\"" + url + "\" rel=\"alternate\"/>"), std::string::npos) << url;
  }
  EXPECT_GT(answered.size(), static_cast<std::size_t>(KILLS / 2));
  RecordProperty("answered_adds", static_cast<int>(answered.size()));
  last.child().signal(SIGTERM);
  EXPECT_EQ(last.child().wait().status, 0);
}

}  // namespace
}  // namespace stowlet::test
