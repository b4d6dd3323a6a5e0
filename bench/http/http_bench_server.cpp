// Serves FEED_PATH with the real Server (request loop, routes, feed and index endpoints) on
// 127.0.0.1:PORT until SIGINT or SIGTERM, for compare.sh. The feed token is "bench" repeated.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <stop_token>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "server/server.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    fmt::print(stderr, "usage: http_bench_server FEED_PATH PORT\n");
    return 2;
  }
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::string token;
  while (token.size() < 32) token += "bench";
  auto server = stowlet::server::Server::create(
      "127.0.0.1", static_cast<std::uint16_t>(std::atoi(argv[2])), std::string(32, 'p'), token, argv[1],
      [](std::string_view,
         std::stop_token) -> std::expected<stowlet::webpage::WebPage, stowlet::webpage::WebPageError> {
        return stowlet::webpage::WebPage{};
      });
  if (!server) {
    fmt::print(stderr, "Unable to start http server: {}\n", server.error().text());
    return 1;
  }
  std::thread waiter([server = *server, stop_signals] {
    int signal = 0;
    sigwait(&stop_signals, &signal);
    server->stop();
  });
  fmt::print("listening on {}\n", (*server)->local_endpoint().port());
  std::fflush(stdout);
  (*server)->run();
  waiter.join();
  return 0;
}
