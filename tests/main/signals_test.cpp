#include "main/internal/signals.hpp"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

namespace stowlet::main {
namespace {

// Runs in a forked child (death-test style), so that blocking signals and sending them to the
// process cannot disturb other tests' threads.
[[noreturn]] void stop_request_before_waiting() {
  if (!set_signal_mask()) std::exit(3);
  // Arrives before anyone waits: it must be held, not lost and not fatal.
  ::kill(::getpid(), SIGTERM);
  bool stopped = false;
  handle_stop_request([&] { stopped = true; });
  // A second request after the first has been taken stays pending and does not end us.
  ::kill(::getpid(), SIGINT);
  std::exit(stopped ? 0 : 2);
}

TEST(SignalsDeathTest, StopRequestIsHeldUntilTakenAndLaterOnesStayPending) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(stop_request_before_waiting(), testing::ExitedWithCode(0), "");
}

[[noreturn]] void second_stop_request_during_the_stop() {
  if (!set_signal_mask()) std::exit(3);
  ::kill(::getpid(), SIGTERM);
  const std::atomic<bool> finished{false};  // the stop never finishes by itself here
  handle_stop_request([] { ::kill(::getpid(), SIGINT); }, &finished);
  std::exit(4);
}

[[noreturn]] void stop_that_finishes() {
  if (!set_signal_mask()) std::exit(3);
  ::kill(::getpid(), SIGTERM);
  std::atomic<bool> finished{false};
  handle_stop_request([&] { finished = true; }, &finished);
  // Once the service has finished, a further request stays pending.
  ::kill(::getpid(), SIGINT);
  std::exit(0);
}

TEST(SignalsDeathTest, ASecondStopRequestDuringTheStopEndsTheProcessAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(second_stop_request_during_the_stop(), testing::ExitedWithCode(FORCED_STOP_STATUS), "");
  EXPECT_EXIT(stop_that_finishes(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace stowlet::main
