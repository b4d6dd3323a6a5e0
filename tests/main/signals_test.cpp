#include "main/signals.hpp"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace stowlet::main
