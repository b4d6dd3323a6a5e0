// Runs `stowlet FEED_PATH` as a process: start-up failures, the start-up records, and shutdown
// on stop signals.
#include <signal.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/files.hpp"
#include "support/process.hpp"
#include "support/service.hpp"
#include "support/tokens.hpp"

namespace stowlet::test {
namespace {

using namespace std::chrono_literals;

// Sends one request and returns the whole answer (the service closes after HTTP/1.0).
std::string http_get(int port, const std::string& target) {
  // Failures are not reported separately: when connecting or sending fails the answer stays empty,
  // and the caller's check on its text fails.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Limits each `recv` to five seconds, so a service that stops answering cannot hang the test.
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET " + target + " HTTP/1.0\r\n\r\n";
    // `MSG_NOSIGNAL` turns a connection closed by the peer into an error return instead of a
    // SIGPIPE that would end the test program. A partial send is treated as a failure.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      // Bounds the loop at 1000 reads of up to 4096 bytes, so an endless answer still ends.
      for (int i = 0; i < 1000; ++i) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        // Zero means the service closed the connection, a negative value an error or the timeout.
        // Both keep what has arrived so far.
        if (got <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(got));
      }
    }
  }
  ::close(fd);
  return answer;
}

TEST(Service, StartUpFailures) {
  TempDir dir;
  // The cases share this path and depend on their order: the first creates the feed, and later
  // ones start with it in place.
  const std::string feed = dir.file("feed.xml");

  // No tokens: the initial feed is created first and stays.
  auto result = run_process(stowlet_binary(), {feed}, clean_environment());
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(
      result.err.ends_with("Unable to read configuration: STOWLET_PRIVATE_TOKEN environment variable is not set\n"
                           "STOWLET_PRIVATE_TOKEN and STOWLET_FEED_TOKEN must both be set to a 32 character string\n"
                           "Generate tokens with: stowlet gen-token\n"))
      << result.err;
  // The creation record comes ahead of the configuration error, which is why the check above looks
  // at the end of the stream.
  EXPECT_NE(result.err.find("INFO  stowlet] Creating initial feed at " + feed + "\n"), std::string::npos);
  EXPECT_TRUE(read_file(feed).starts_with("<?xml version=\"1.0\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\">"));
  EXPECT_EQ(result.out, "");

  // A content choice the service does not know is a configuration failure like a token's.
  result = run_process(stowlet_binary(), {feed}, service_environment({{"STOWLET_CONTENT", "full"}}));
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(
      result.err.ends_with("Unable to read configuration: STOWLET_CONTENT must be none or readable\n"
                           "STOWLET_PRIVATE_TOKEN and STOWLET_FEED_TOKEN must both be set to a 32 "
                           "character string\nGenerate tokens with: stowlet gen-token\n"))
      << result.err;

  // An unreadable feed is reported before the configuration is looked at.
  const std::string broken = dir.file("broken.xml");
  std::ofstream(broken) << "";
  // No tokens are set either, so the exact comparison below would fail if the configuration were
  // read first.
  result = run_process(stowlet_binary(), {broken}, clean_environment());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Unable to read feed at " + broken + ": feed error: unexpected end of input\n");
  // The failed start must not replace the empty file with an initial feed, as it would for a
  // missing one.
  EXPECT_EQ(read_file(broken), "");

  // The initial feed cannot be saved in a directory that does not exist.
  result = run_process(stowlet_binary(), {dir.file("missing/feed.xml")}, service_environment());
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.err.find("Unable to save initial feed: I/O error: ") != std::string::npos) << result.err;

  // An empty address cannot be bound; the message shows it as it was given.
  result =
      run_process(stowlet_binary(), {feed}, service_environment({{"STOWLET_ADDRESS", ""}, {"STOWLET_PORT", "8001"}}));
  EXPECT_EQ(result.status, 1);
  // Nothing stands before the colon because the address is empty. The message can open the stream
  // only because the feed already exists and no creation record precedes it.
  EXPECT_TRUE(result.err.starts_with("Unable to start http server on :8001: ")) << result.err;
}

TEST(Service, PortInUseIsAStartUpFailure) {
  TempDir dir;
  Child first(stowlet_binary(), {dir.file("feed.xml")}, service_environment());
  // The port is taken from the text on standard error, so this record must have arrived before
  // `bound_port` is called.
  ASSERT_TRUE(first.wait_for_stderr("Feed available at", 10s)) << first.err_so_far();
  const int port = bound_port(first.err_so_far());
  // Using the same feed path matters: the first service has created the file, so the second logs
  // no creation record and its error comes first.
  const auto second = run_process(stowlet_binary(), {dir.file("feed.xml")},
                                  service_environment({{"STOWLET_PORT", std::to_string(port)}}));
  EXPECT_EQ(second.status, 1);
  EXPECT_TRUE(second.err.starts_with("Unable to start http server on 127.0.0.1:" + std::to_string(port) + ": "))
      << second.err;
  // The first service has to keep running until here, or the port would be free for the second.
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait().status, 0);
}

TEST(Service, ServesAndStopsOnEachStopSignal) {
  for (const int stop_signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(stop_signal);
    TempDir dir;
    // The `signalled!` and `server finished` records looked for below are logged at trace level
    // and would not appear at a higher one.
    Child child(stowlet_binary(), {dir.file("feed.xml")}, service_environment({{"STOWLET_LOG", "trace"}}));
    ASSERT_TRUE(child.wait_for_stderr("Feed available at", 10s)) << child.err_so_far();
    const int port = bound_port(child.err_so_far());
    EXPECT_NE(http_get(port, "/").find("Feed available at"), std::string::npos);
    const std::string feed = http_get(port, "/feed/" + std::string(FEED_TOKEN));
    // The status line repeats the request's version, HTTP/1.0, not 1.1.
    EXPECT_TRUE(feed.starts_with("HTTP/1.0 200 OK\r\n")) << feed;
    EXPECT_NE(feed.find("<?xml version=\"1.0\"?>\n<feed"), std::string::npos);

    child.signal(stop_signal);
    const auto result = child.wait();
    EXPECT_EQ(result.status, 0) << result.err;
    // Searched after the process has ended, when its output is complete. Only the presence of both
    // records is checked, not their order.
    const auto signalled = result.err.find("TRACE stowlet] signalled!\n");
    const auto finished = result.err.find("TRACE stowlet] server finished handling requests\n");
    EXPECT_NE(signalled, std::string::npos) << result.err;
    EXPECT_NE(finished, std::string::npos) << result.err;
    // This record shows the configured port, 0, and not the one the system chose, so it cannot be
    // used to find the service.
    EXPECT_NE(result.err.find("INFO  stowlet] HTTP server running on: http://127.0.0.1:0\n"), std::string::npos);
    // The token was part of the path requested above, so this covers request logging at the most
    // verbose level as well.
    EXPECT_EQ(result.err.find(FEED_TOKEN), std::string::npos) << "the feed token reached the log";
  }
}

TEST(Service, ASecondStopSignalDuringTheStopEndsItAtOnce) {
  // A page that never answers keeps an add, and so the stop, waiting for the fetch deadline.
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  // `sin_port` stays 0, so `bind` picks a free port. `getsockname` then writes that port back into
  // `address`, from where the request body takes it.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // `accept` is never called. The kernel completes connections from the backlog by itself, so the
  // service connects and then waits for an answer that does not come.
  ASSERT_EQ(::listen(silent, 8), 0);
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);

  TempDir dir;
  Child child(stowlet_binary(), {dir.file("feed.xml")}, service_environment({{"STOWLET_LOG", "trace"}}));
  ASSERT_TRUE(child.wait_for_stderr("Feed available at", 10s)) << child.err_so_far();
  const int port = bound_port(child.err_so_far());
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in service{};
  service.sin_family = AF_INET;
  service.sin_port = htons(static_cast<std::uint16_t>(port));
  service.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&service), sizeof service), 0);
  const std::string body = "token=" + std::string(PRIVATE_TOKEN) + "&url=http%3A%2F%2F127.0.0.1%3A" +
                           std::to_string(ntohs(address.sin_port)) + "%2F";
  const std::string request =
      "POST /add HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  ASSERT_EQ(::send(client, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  // Without this wait the SIGTERM could arrive before the fetch has begun, and the service could
  // stop normally with nothing to wait for.
  ASSERT_TRUE(child.wait_for_stderr("Connected to 127.0.0.1", 5s)) << child.err_so_far();  // the fetch waits

  child.signal(SIGTERM);
  // The first signal must have been handled before the second is sent, otherwise the second might
  // not count as a repeated request.
  ASSERT_TRUE(child.wait_for_stderr("signalled!", 5s)) << child.err_so_far();
  const auto before = std::chrono::steady_clock::now();
  child.signal(SIGINT);
  const auto result = child.wait(5s);
  // The bound is shorter than the five seconds `wait` allows, so an exit that comes late but
  // within that wait still fails.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  // A forced exit reports 1, whereas a stop that finishes its work reports 0.
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.err.find("WARN  stowlet] Second stop request: exiting at once\n"), std::string::npos) << result.err;
  ::close(client);
  ::close(silent);
}

}  // namespace
}  // namespace stowlet::test
