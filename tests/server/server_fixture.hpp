// A Server on a loopback address and port 0 with its loop on a thread of its own, over a
// temporary feed file, for wire tests with RawClient.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "server/server.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"
#include "support/tokens.hpp"

namespace stowlet::server {

using test::FEED_TOKEN;
using test::PRIVATE_TOKEN;

class ServerFixture : public ::testing::Test {
 protected:
  ~ServerFixture() override { stop(); }

  // Creates the server without running its loop.
  void create(ServerOptions options = {}, const std::string& address = "127.0.0.1") {
    auto server = Server::create(address, 0, std::string(PRIVATE_TOKEN), std::string(FEED_TOKEN), feed_path(), fetcher_,
                                 options, compress_);
    ASSERT_TRUE(server) << server.error().text();
    server_ = *server;
  }
  // Creates the server and runs its loop on a thread.
  void start(ServerOptions options = {}, const std::string& address = "127.0.0.1") {
    create(options, address);
    if (server_) loop_ = std::thread([server = server_] { server->run(); });
  }
  void stop() {
    if (!server_) return;
    server_->stop();
    if (loop_.joinable()) loop_.join();
    server_.reset();
  }

  [[nodiscard]] std::uint16_t port() const { return server_->local_endpoint().port(); }
  [[nodiscard]] std::string feed_path() const { return directory_.file("feed.xml"); }
  [[nodiscard]] std::string feed_target() const { return "/feed/" + std::string(FEED_TOKEN); }

  // Writes the feed file and sets its modification time.
  void write_feed(const std::string& bytes, std::chrono::system_clock::time_point modified) {
    std::ofstream(feed_path(), std::ios::binary | std::ios::trunc) << bytes;
    using namespace std::chrono;
    const auto since_epoch = duration_cast<nanoseconds>(modified.time_since_epoch()).count();
    const timespec times[2] = {{since_epoch / 1'000'000'000, since_epoch % 1'000'000'000},
                               {since_epoch / 1'000'000'000, since_epoch % 1'000'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, feed_path().c_str(), times, 0), 0);
  }

  test::TempDir directory_;
  // What the server's adds fetch; set before create().
  PageFetcher fetcher_ = [](std::string_view,
                            std::stop_token) -> std::expected<webpage::WebPage, webpage::WebPageError> {
    return webpage::WebPage{};
  };
  // What makes the feed's gzip form (the real one when empty); set before create().
  Compressor compress_;
  std::shared_ptr<Server> server_;
  std::thread loop_;
};

}  // namespace stowlet::server
