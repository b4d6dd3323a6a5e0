// The import's page fetches against an archive on disk, with a fake fetch that records how
// many run at once, in all and per host.
#include "main/internal/fetch_scheduler.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "support/process.hpp"

namespace stowlet::main {
namespace {

using namespace std::chrono_literals;

// The fake fetch runs on several threads at once, so it touches the counters only under the mutex.
// The tests read them without it, once run has returned.
class FetchSchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = archive::Archive::open(directory_.file("archive.db"), 2000ms);
    // A failed assertion leaves SetUp here, before the missing archive is dereferenced.
    ASSERT_TRUE(opened) << opened.error().text();
    archive_ = std::move(*opened);
  }

  // `count` entries on each host, waiting for a fetch, oldest first in the order given.
  void add_waiting(const std::vector<std::string>& hosts, int count) {
    std::vector<archive::Entry> entries;
    // Hosts alternate within each round, so the oldest entries do not all belong to one host.
    for (int i = 0; i < count; ++i) {
      for (const auto& host : hosts) {
        archive::Entry entry;
        entry.id = "tag:test," + host + "/" + std::to_string(i);
        entry.url = host + "/" + std::to_string(i);
        // Each entry is one second newer than the one before it, which makes the order of age
        // unambiguous.
        entry.added = base::DateTime{std::chrono::sys_seconds(std::chrono::seconds(1000 + entries.size())), 0, 0};
        entries.push_back(std::move(entry));
      }
    }
    ASSERT_TRUE(archive_->insert(entries, archive::FetchPending::Yes));
  }

  // Sleeps `pause` per page; fails those whose address starts with `failing`.
  EntryFetcher fake(std::chrono::milliseconds pause, std::string failing = "none:") {
    // The default prefix matches none of the addresses used here, so every page succeeds unless a
    // test names a host.
    return [this, pause, failing](std::string_view url) -> std::expected<archive::FetchedPage, std::string> {
      const std::string host = host_key(url);
      {
        std::lock_guard lock(mutex_);
        ++calls_[std::string(url)];
        // Raised and compared under one lock; otherwise a peak between the two steps could go
        // unseen.
        max_running_ = std::max(max_running_, ++running_);
        max_per_host_[host] = std::max(max_per_host_[host], ++per_host_[host]);
      }
      // Sleeps with the mutex released; holding it would force the fetches into single file and
      // hide any overlap.
      std::this_thread::sleep_for(pause);
      {
        std::lock_guard lock(mutex_);
        // Counted down before the result is returned, so the scheduler cannot start a successor
        // while this call still counts as running.
        --running_;
        --per_host_[host];
      }
      if (url.starts_with(failing)) return std::unexpected("HTTP error: refused");
      return archive::FetchedPage{"Page title", std::nullopt, std::nullopt, archive::Copy{"<p>text</p>", "text"}};
    };
  }

  // Declared before the archive and so destroyed after it: the archive is closed before its
  // directory goes.
  test::TempDir directory_;
  std::unique_ptr<archive::Archive> archive_;
  std::mutex mutex_;
  std::map<std::string, int> calls_;
  std::map<std::string, int> per_host_;
  std::map<std::string, int> max_per_host_;
  int running_ = 0;
  int max_running_ = 0;
};

// The scheme's port is filled in when none is given, and the name is lowercased, so spellings of
// one server share a key. Another port makes another key.
TEST(HostKey, IsTheHostAndPortFetchesGoTo) {
  EXPECT_EQ(host_key("https://Example.org/a"), "example.org:443");
  EXPECT_EQ(host_key("http://example.org/a"), "example.org:80");
  EXPECT_EQ(host_key("http://example.org:8080/a"), "example.org:8080");
  EXPECT_EQ(host_key("http://[::1]:81/"), "[::1]:81");
}

TEST_F(FetchSchedulerTest, RunsJobsAtOnceAndAtMostTwoPerHost) {
  // Three keys, since the two ports of a.example count separately. At two each they would allow
  // six fetches, so the limit of four jobs is the one that binds.
  add_waiting({"http://a.example", "http://a.example:8080", "https://b.example"}, 10);
  FetchScheduler scheduler(*archive_, fake(30ms), 4);
  std::size_t events = 0;
  // Checks that done rises by exactly one per event, starting from 1.
  const auto counts = scheduler.run([&](const FetchEvent& event) { EXPECT_EQ(event.done, ++events); });
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->fetched, 30u);
  EXPECT_EQ(counts->failed, 0u);
  // Four must really be reached, not just respected; the 30 ms pause gives the fetches time to
  // overlap.
  EXPECT_EQ(max_running_, 4);
  for (const auto& [host, most] : max_per_host_) EXPECT_LE(most, 2) << host;
  EXPECT_EQ(calls_.size(), 30u);
  EXPECT_EQ(archive_->pending_count().value(), 0u);
  const auto found = archive_->find("tag:test,http://a.example/3").value();
  ASSERT_TRUE(found && found->entry.copy);
  EXPECT_EQ(found->entry.title, "Page title");
}

TEST_F(FetchSchedulerTest, OneHostsFailuresDoNotStopTheOthers) {
  add_waiting({"http://down.example", "http://up.example"}, 8);
  FetchScheduler scheduler(*archive_, fake(5ms, "http://down.example"), 4);
  std::vector<std::string> failures;
  const auto counts = scheduler.run([&](const FetchEvent& event) {
    if (event.failure) failures.emplace_back(*event.failure);
  });
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->fetched, 8u);
  EXPECT_EQ(counts->failed, 8u);
  EXPECT_EQ(failures, std::vector<std::string>(8, "HTTP error: refused"));
  // Failures lose their waiting mark as well, so a later run would not try them again.
  EXPECT_EQ(archive_->pending_count().value(), 0u);
  // A failed page is kept as it was imported.
  const auto kept = archive_->find("tag:test,http://down.example/0").value();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->entry.title, "");
  EXPECT_FALSE(kept->entry.copy);
}

TEST_F(FetchSchedulerTest, AStoppedRunIsCarriedOnAndFetchesNothingTwice) {
  add_waiting({"http://a.example", "http://b.example", "http://c.example"}, 10);
  FetchScheduler first(*archive_, fake(10ms), 3);
  const auto stopped = first.run([&](const FetchEvent& event) {
    // Stops the run from inside its own callback, after the fifth result.
    if (event.done == 5) first.stop();
  });
  ASSERT_TRUE(stopped);
  // The five, and those already in flight at the stop.
  EXPECT_GE(stopped->fetched, 5u);
  // Up to three fetches may be under way at the stop; they finish and count, giving 5 to 8.
  EXPECT_LE(stopped->fetched, 5u + 3u);
  EXPECT_EQ(archive_->pending_count().value(), 30u - stopped->fetched);

  // A fresh scheduler knows only what the archive still marks as waiting. Both fakes add to the
  // same calls_, so a page fetched in both runs would show a count of 2.
  FetchScheduler second(*archive_, fake(1ms), 3);
  // An empty callback is accepted when nobody follows the events.
  const auto rest = second.run({});
  ASSERT_TRUE(rest);
  EXPECT_EQ(stopped->fetched + rest->fetched, 30u);
  for (const auto& [url, count] : calls_) EXPECT_EQ(count, 1) << url;
}

}  // namespace
}  // namespace stowlet::main
