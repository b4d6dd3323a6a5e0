// Runs `stowlet FEED_PATH` with STOWLET_ARCHIVE and checks what the archive database keeps: the
// start refused (and the file untouched) for what is not an archive, every answered add in it
// and every answered remove out of it across SIGKILL at random moments, and an archive whose
// disk was full catching up once there is room again.
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "support/files.hpp"
#include "support/http_client.hpp"
#include "support/page_server.hpp"
#include "support/process.hpp"
#include "support/service.hpp"
#include "support/tokens.hpp"

namespace stowlet::test {
namespace {

using namespace std::chrono_literals;

// The body of the answer to a POST of `url` to `target`, or nothing without a complete answer.
std::optional<std::string> post_url(std::uint16_t port, std::string_view target, const std::string& url) {
  std::string body = "token=" + std::string(PRIVATE_TOKEN) + "&url=";
  for (const char c : url)
    body += std::isalnum(static_cast<unsigned char>(c)) ? std::string(1, c) : fmt::format("%{:02X}", c);
  const auto response = exchange(port,
                                 fmt::format("POST {} HTTP/1.1\r\nHost: t\r\nConnection: close\r\n"
                                             "Content-Type: application/x-www-form-urlencoded\r\n"
                                             "Content-Length: {}\r\n\r\n{}",
                                             target, body.size(), body),
                                 false, RawClient::PeerGone::Tolerated);
  if (!response) return std::nullopt;
  return response->body;
}

// What another process reads of the database: the addresses and the integrity check's verdict.
struct Contents {
  std::set<std::string> urls;
  std::string integrity;
};

Contents read_archive(const std::string& path) {
  Contents contents;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  const auto each_row = [](void* into, int, char** values, char**) {
    static_cast<std::vector<std::string>*>(into)->emplace_back(values[0] ? values[0] : "");
    return 0;
  };
  std::vector<std::string> urls;
  std::vector<std::string> integrity;
  EXPECT_EQ(sqlite3_exec(db, "SELECT url FROM entry", each_row, &urls, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "PRAGMA integrity_check", each_row, &integrity, nullptr), SQLITE_OK);
  EXPECT_EQ(
      sqlite3_exec(db, "INSERT INTO entry_text (entry_text) VALUES ('integrity-check')", nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(db);
  contents.urls.insert(urls.begin(), urls.end());
  contents.integrity = integrity.empty() ? "" : integrity.front();
  return contents;
}

TEST(Archive, WhatIsNotAnArchiveStopsTheStartAndStaysAsItWas) {
  TempDir dir;
  const std::string garbage = dir.file("garbage.db");
  std::ofstream(garbage) << std::string(8192, 'g');
  const std::string other = dir.file("other.db");
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE notes (text TEXT)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  struct Row {
    int line;
    std::string path;
    std::string error;
  };
  const Row rows[] = {
      {__LINE__, garbage, "Unable to open archive at " + garbage + ": file is not a database\n"},
      {__LINE__, other,
       "Unable to open archive at " + other + ": not an archive (an SQLite database of another program)\n"},
      {__LINE__, dir.path(), "Unable to open archive at " + dir.path() + ": is a directory\n"},
      {__LINE__, "", "Unable to open archive: STOWLET_ARCHIVE is empty\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    const std::string before = std::filesystem::is_regular_file(row.path) ? read_file(row.path) : "";
    const auto result = run_process(stowlet_binary(), {dir.file("feed.xml")}, service_environment({{"STOWLET_ARCHIVE", row.path}}), 10s);
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.err.ends_with(row.error)) << result.err;
    if (!before.empty()) {
      EXPECT_EQ(read_file(row.path), before);
    }
  }
}

// Adds and removes links from two clients while the service is killed with SIGKILL at random
// moments and started again: every link answered "Added" and not removed is in the archive,
// every one answered "Removed" is not, and the database passes its integrity check.
TEST(Archive, EveryAnsweredAddAndRemoveSurvivesSigkill) {
  constexpr int KILLS = 20;
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> life_ms(20, 150);

  TempDir dir;
  const std::string feed = dir.file("feed.xml");
  const std::string archive = dir.file("archive.db");
  PageServer pages(Reply::html("<title>Page</title><p>Some words to index</p>"));
  std::mutex mutex;
  std::set<std::string> kept;     // answered Added, not yet removed
  std::set<std::string> removed;  // answered Removed
  int next = 0;
  for (int kill = 0; kill < KILLS; ++kill) {
    SCOPED_TRACE(kill);
    Service service(feed, {{"STOWLET_ARCHIVE", archive}});
    ASSERT_NE(service.port(), 0) << service.child().err_so_far();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(life_ms(random));
    std::thread killer([&] {
      std::this_thread::sleep_until(deadline);
      service.child().signal(SIGKILL);
    });
    std::thread remover([&] {
      for (int i = 0; i < 1000; ++i) {
        std::string url;
        {
          std::lock_guard lock(mutex);
          if (kept.empty()) {
            if (std::chrono::steady_clock::now() > deadline) return;
            continue;
          }
          url = *kept.begin();
          kept.erase(kept.begin());
        }
        const auto answer = post_url(service.port(), "/remove", url);
        std::lock_guard lock(mutex);
        if (!answer) {
          // In flight at the kill: either way is right; not counted.
          return;
        }
        EXPECT_EQ(*answer, "Removed\n") << url;
        removed.insert(url);
      }
    });
    for (int i = 0; i < 1000; ++i) {
      const std::string url = pages.url("/" + std::to_string(next++));
      const auto answer = post_url(service.port(), "/add", url);
      if (!answer) break;
      ASSERT_EQ(*answer, "Added\n");
      std::lock_guard lock(mutex);
      kept.insert(url);
    }
    killer.join();
    remover.join();
    EXPECT_EQ(service.child().wait().status, 128 + SIGKILL);
  }
  // A start takes in whatever the feed has that the archive lacks.
  Service last(feed, {{"STOWLET_ARCHIVE", archive}});
  ASSERT_NE(last.port(), 0) << last.child().err_so_far();
  last.child().signal(SIGTERM);
  EXPECT_EQ(last.child().wait().status, 0);

  const Contents contents = read_archive(archive);
  EXPECT_EQ(contents.integrity, "ok");
  for (const auto& url : kept) EXPECT_TRUE(contents.urls.contains(url)) << "lost: " << url;
  for (const auto& url : removed) EXPECT_FALSE(contents.urls.contains(url)) << "came back: " << url;
  EXPECT_GT(kept.size() + removed.size(), static_cast<std::size_t>(KILLS / 2));
  RecordProperty("answered", static_cast<int>(kept.size() + removed.size()));
}

// The archive on a small file system of its own that fills up: adds are still answered
// "Added" (the feed holds them), and once there is room the next add brings every one in.
TEST(Archive, AFullDiskDelaysTheArchiveButLosesNothing) {
  TempDir dir;
  const std::string mount_point = dir.file("small");
  std::filesystem::create_directory(mount_point);
  if (::mount("stowlet-test", mount_point.c_str(), "tmpfs", 0, "size=2m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << std::strerror(errno);
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{mount_point};
  const std::string feed = dir.file("feed.xml");
  const std::string archive = mount_point + "/archive.db";
  PageServer pages(Reply::html("<title>Page</title><p>" + std::string(20000, 'w') + " words</p>"));
  Service service(feed, {{"STOWLET_ARCHIVE", archive}});
  ASSERT_NE(service.port(), 0) << service.child().err_so_far();
  ASSERT_EQ(post_url(service.port(), "/add", pages.url("/before")), "Added\n");
  // Fill what is left.
  {
    std::ofstream filler(mount_point + "/filler", std::ios::binary);
    const std::string block(64 * 1024, 'x');
    for (int i = 0; i < 64 && filler.write(block.data(), static_cast<std::streamsize>(block.size())); ++i) {
    }
  }
  std::vector<std::string> answered;
  for (int i = 0; i < 5; ++i) {
    answered.push_back(pages.url("/full/" + std::to_string(i)));
    ASSERT_EQ(post_url(service.port(), "/add", answered.back()), "Added\n");
  }
  EXPECT_TRUE(service.child().wait_for_stderr("Unable to write archive", 5s)) << service.child().err_so_far();
  std::filesystem::remove(mount_point + "/filler");
  answered.push_back(pages.url("/after"));
  ASSERT_EQ(post_url(service.port(), "/add", answered.back()), "Added\n");
  service.child().signal(SIGTERM);
  EXPECT_EQ(service.child().wait().status, 0);
  const Contents contents = read_archive(archive);
  EXPECT_EQ(contents.integrity, "ok");
  for (const auto& url : answered) EXPECT_TRUE(contents.urls.contains(url)) << url;
}

}  // namespace
}  // namespace stowlet::test
