#include "server/compressed_feed.hpp"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "feed/feed.hpp"
#include "server/internal/feed_endpoint.hpp"
#include "server/internal/gzip.hpp"
#include "server_fixture.hpp"
#include "support/files.hpp"

namespace stowlet::server {
namespace {

using namespace std::chrono_literals;
using test::exchange;
using test::RawClient;

std::string get_feed(std::string_view target, std::string_view headers = "Accept-Encoding: gzip\r\n") {
  return fmt::format("GET {} HTTP/1.1\r\nHost: test\r\n{}\r\n", target, headers);
}

std::string gunzip(const std::string& compressed, std::size_t size) {
  std::string bytes(size, '\0');
  const std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> decompressor(
      libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  std::size_t written = 0;
  if (libdeflate_gzip_decompress(decompressor.get(), compressed.data(), compressed.size(), bytes.data(), size,
                                 &written) != LIBDEFLATE_SUCCESS) {
    return "(not gzip)";
  }
  bytes.resize(written);
  return bytes;
}

feed::FileIdentity identity_of(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  return feed::FileIdentity::of(status);
}

// Open files of exactly `size` bytes that have no name left: the kept forms of versions.
int unnamed_files_of_size(std::uint64_t size) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    struct stat status {};
    const int fd = std::atoi(entry.path().filename().c_str());
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 0 &&
        static_cast<std::uint64_t>(status.st_size) == size) {
      ++count;
    }
  }
  return count;
}

class CompressedFeedTest : public ServerFixture {
 protected:
  // Asks for the feed with `headers` until the answer comes compressed (five seconds at most).
  std::optional<test::HttpResponse> until_compressed(std::string_view headers = "Accept-Encoding: gzip\r\n") {
    for (int i = 0; i < 500; ++i) {
      auto response = exchange(port(), get_feed(feed_target(), headers));
      if (!response || response->header("Content-Encoding")) return response;
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }
};

TEST(Gzip, MakesAGzipMemberOfTheBytes) {
  for (const std::string& bytes : {std::string(), std::string("<feed/>"), std::string(300000, 'x')}) {
    const auto compressed = gzip(bytes);
    ASSERT_TRUE(compressed);
    EXPECT_TRUE(compressed->starts_with("\x1f\x8b"));
    EXPECT_EQ(gunzip(*compressed, bytes.size() + 1), bytes);
  }
}

// The save hands its bytes over: the version an add wrote goes out compressed, and its tag is
// the saved file's.
TEST_F(CompressedFeedTest, WhatAnAddSavedIsServedCompressedWithItsOwnTag) {
  ASSERT_TRUE(feed::Feed::create(feed_path()).value().save());
  start();
  const std::string form = fmt::format("token={}&url=https%3A%2F%2Fexample.com%2Fa", PRIVATE_TOKEN);
  const auto added = exchange(port(), fmt::format("POST /add HTTP/1.1\r\nHost: test\r\nContent-Type: "
                                                  "application/x-www-form-urlencoded\r\nContent-Length: {}\r\n\r\n{}",
                                                  form.size(), form));
  ASSERT_TRUE(added);
  ASSERT_EQ(added->body, "Added\n");
  const auto response = until_compressed();
  ASSERT_TRUE(response && response->header("Content-Encoding"));
  const std::string bytes = test::read_file(feed_path());
  EXPECT_EQ(gunzip(response->body, bytes.size()), bytes);
  EXPECT_EQ(response->header("ETag"), feed_entity_tag(identity_of(feed_path()), true));
  EXPECT_EQ(response->header("Content-type"), "application/atom+xml");
  EXPECT_EQ(response->header("Vary"), "Accept-Encoding");
}

// A file written by hand: plain with its own tag at first, then compressed; framed by the
// length of what is sent, so that a feed that goes chunked goes with Content-Length once it is
// compressed.
TEST_F(CompressedFeedTest, AFileWrittenByHandIsServedPlainThenCompressed) {
  std::string bytes = "<feed>";
  while (bytes.size() < 100000) bytes += "<entry><title>Something to read</title></entry>\n";
  write_feed(bytes, std::chrono::system_clock::now());
  start();
  const auto identity = identity_of(feed_path());

  const auto first = exchange(port(), get_feed(feed_target()));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->header("Content-Encoding"), std::nullopt);
  EXPECT_EQ(first->header("ETag"), feed_entity_tag(identity, false));
  EXPECT_TRUE(first->chunked);
  EXPECT_EQ(first->body, bytes);

  const auto compressed = until_compressed();
  ASSERT_TRUE(compressed);
  EXPECT_EQ(compressed->header("ETag"), feed_entity_tag(identity, true));
  EXPECT_FALSE(compressed->chunked);
  EXPECT_EQ(compressed->header("Content-Length"), std::to_string(compressed->body.size()));
  EXPECT_EQ(gunzip(compressed->body, bytes.size()), bytes);
  // The client that asks for no coding still gets the file as it is.
  const auto plain = exchange(port(), get_feed(feed_target(), ""));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->header("ETag"), feed_entity_tag(identity, false));
  EXPECT_EQ(plain->body, bytes);
  // A conditional GET with the compressed form's tag alone gets its 304.
  const auto poll = exchange(
      port(),
      get_feed(feed_target(), "Accept-Encoding: gzip\r\nIf-None-Match: " + feed_entity_tag(identity, true) + "\r\n"));
  ASSERT_TRUE(poll);
  EXPECT_EQ(poll->status, 304);
  EXPECT_EQ(poll->header_names(), (std::vector<std::string>{"Server", "Date", "Last-Modified", "ETag", "Vary"}));
  EXPECT_TRUE(poll->body.empty());
}

// Every answer of a version shares its one file: a reader still taking a version that a save has
// replaced gets all of it, framed for its HTTP version, while the next readers get the new one;
// the old file closes once its last answer is out.
TEST_F(CompressedFeedTest, AReplacedVersionGoesOutWholeAndIsDroppedAfterItsLastAnswer) {
  // More than the sockets between server and client hold, so that an unread answer waits.
  constexpr std::size_t PADDING = 16 * 1024 * 1024;
  compress_ = [](std::string_view bytes) { return std::optional(std::string(PADDING, 'x') + std::string(bytes)); };
  const std::string one = "<feed>one</feed>";
  const std::string two = "<feed>version two</feed>";
  // Each kept file holds the bytes and the end of a chunked body after them.
  const auto kept_size = [](const std::string& bytes) { return PADDING + bytes.size() + 7; };
  write_feed(one, std::chrono::system_clock::now() - 10s);
  start();
  const auto first = until_compressed();
  ASSERT_TRUE(first && first->header("Content-Encoding"));
  EXPECT_EQ(first->body, std::string(PADDING, 'x') + one);
  EXPECT_TRUE(first->chunked);

  RawClient slow(port());
  slow.send(get_feed(feed_target()));
  std::this_thread::sleep_for(200ms);  // its answer has filled the sockets by now
  // A save: the new file takes the old one's place by rename.
  std::ofstream(directory_.file("feed.tmp"), std::ios::binary) << two;
  std::filesystem::rename(directory_.file("feed.tmp"), feed_path());
  const auto second = until_compressed();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, std::string(PADDING, 'x') + two);
  EXPECT_EQ(second->header("ETag"), feed_entity_tag(identity_of(feed_path()), true));
  // To HTTP/1.0 the same file goes with Content-Length, and without the chunked end.
  RawClient old_client(port());
  old_client.send("GET " + feed_target() + " HTTP/1.0\r\nAccept-Encoding: gzip\r\n\r\n");
  const std::string whole = old_client.read_to_end();
  EXPECT_NE(whole.find(fmt::format("\r\nContent-Length: {}\r\n", PADDING + two.size())), std::string::npos);
  EXPECT_TRUE(whole.ends_with("\r\n\r\n" + std::string(PADDING, 'x') + two));
  EXPECT_EQ(unnamed_files_of_size(kept_size(one)), 1);
  EXPECT_EQ(unnamed_files_of_size(kept_size(two)), 1);

  const auto taken = slow.read_response(false, 10s);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->body, std::string(PADDING, 'x') + one);
  for (int i = 0; i < 200 && unnamed_files_of_size(kept_size(one)) > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(unnamed_files_of_size(kept_size(one)), 0);
  EXPECT_EQ(unnamed_files_of_size(kept_size(two)), 1);
}

// The event loop never waits for a compression: with one held up, the index page and the feed
// (plain) are answered, and a second request for the feed starts no second compression.
TEST_F(CompressedFeedTest, TheLoopAnswersWhileTheFeedIsCompressed) {
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  bool released = false;
  compress_ = [&](std::string_view bytes) {
    std::unique_lock lock(mutex);
    ++started;
    changed.notify_all();
    changed.wait_for(lock, 10s, [&] { return released; });
    return gzip(bytes);
  };
  const auto release = [&] {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  };
  // The server goes before what its compressor uses, which is let go on every way out.
  struct Finally {
    std::function<void()> run;
    ~Finally() { run(); }
  } const finally{[&] {
    release();
    stop();
  }};
  write_feed("<feed>held up</feed>", std::chrono::system_clock::now());
  start();
  const auto first = exchange(port(), get_feed(feed_target()));
  ASSERT_TRUE(first);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return started == 1; }));
  }
  // The compression is under way and cannot finish.
  const auto index = exchange(port(), get_feed("/"));
  const auto again = exchange(port(), get_feed(feed_target()));
  release();
  ASSERT_TRUE(index && again);
  EXPECT_EQ(index->status, 200);
  EXPECT_EQ(again->status, 200);
  EXPECT_EQ(again->header("Content-Encoding"), std::nullopt);
  EXPECT_EQ(again->body, "<feed>held up</feed>");
  const auto compressed = until_compressed();
  ASSERT_TRUE(compressed);
  EXPECT_EQ(compressed->header("Content-Encoding"), "gzip");
  std::lock_guard lock(mutex);
  EXPECT_EQ(started, 1);
}

}  // namespace
}  // namespace stowlet::server
