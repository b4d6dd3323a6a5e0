#include "webpage/internal/fetch_resolve.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

#include "webpage/fetch_limits.hpp"

namespace stowlet::webpage {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(ResolveHost, GivesUpOnALookupThatHangsAtTheDeadline) {
  // The lookup waits until the test lets it go, long after the deadline.
  auto release = std::make_shared<std::promise<void>>();
  auto finished = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  auto done = finished->get_future();
  const Lookup hanging = [released, finished](const std::string&,
                                              std::uint16_t) -> std::expected<Endpoints, std::string> {
    released.wait_for(10s);
    finished->set_value();
    return Endpoints{};
  };
  const auto start = Clock::now();
  const auto result = resolve_host("hangs.test", 80, start + 200ms, hanging);
  const auto took = Clock::now() - start;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), FETCH_TIMEOUT);
  EXPECT_GE(took, 190ms);
  EXPECT_LT(took, 2s);
  release->set_value();
  EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
}

TEST(ResolveHost, TakesIpLiteralsAsTheirOwnAddress) {
  std::atomic<int> lookups = 0;
  const Lookup counting = [&lookups](const std::string&, std::uint16_t) -> std::expected<Endpoints, std::string> {
    ++lookups;
    return std::unexpected(std::string("not expected"));
  };
  const auto deadline = Clock::now() + 1s;
  for (const std::string host : {"127.0.0.1", "::1", "2001:db8::1"}) {
    SCOPED_TRACE(host);
    const auto result = resolve_host(host, 8080, deadline, counting);
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(result->size(), 1u);
    EXPECT_EQ(result->front().address().to_string(), host);
    EXPECT_EQ(result->front().port(), 8080);
  }
  EXPECT_EQ(lookups, 0);
}

TEST(ResolveHost, PassesTheLookupsAnswerOn) {
  const auto deadline = Clock::now() + 5s;
  const Lookup failing = [](const std::string&, std::uint16_t) -> std::expected<Endpoints, std::string> {
    return std::unexpected(std::string(COULD_NOT_RESOLVE));
  };
  const auto failed = resolve_host("nowhere.test", 80, deadline, failing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), COULD_NOT_RESOLVE);

  // localhost comes from the hosts file: no name server is asked.
  const auto local = resolve_host("localhost", 8080, deadline);
  ASSERT_TRUE(local) << local.error();
  ASSERT_FALSE(local->empty());
  for (const auto& endpoint : *local) {
    EXPECT_TRUE(endpoint.address().is_loopback()) << endpoint.address().to_string();
    EXPECT_EQ(endpoint.port(), 8080);
  }
}

TEST(ResolveHost, FailsAtOnceWhenTheDeadlineHasPassed) {
  const auto result = resolve_host("localhost", 80, Clock::now() - 1ms);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), FETCH_TIMEOUT);
}

}  // namespace
}  // namespace stowlet::webpage
