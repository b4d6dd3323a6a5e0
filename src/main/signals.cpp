#include "main/internal/signals.hpp"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "base/log.hpp"
#include "main/internal/log_target.hpp"

namespace stowlet::main {
namespace {

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // The terminal going away is a stop request too, as closing a console window is.
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

std::expected<void, std::error_code> set_signal_mask() {
  const sigset_t set = stop_signals();
  // pthread_sigmask returns the error number itself and leaves errno alone.
  if (const int error = ::pthread_sigmask(SIG_BLOCK, &set, nullptr); error != 0) {
    return std::unexpected(std::error_code(error, std::system_category()));
  }
  return {};
}

std::expected<void, std::error_code> wait_for_signals() {
  const sigset_t set = stop_signals();
  int taken = 0;
  for (;;) {
    const int error = ::sigwait(&set, &taken);
    if (error == EINTR) continue;
    if (error != 0) return std::unexpected(std::error_code(error, std::system_category()));
    if (taken != SIGINT && taken != SIGTERM && taken != SIGHUP) {
      return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
    return {};
  }
}

void handle_stop_request(const std::function<void()>& stop, const std::atomic<bool>* finished) {
  STOWLET_TRACE(LOG_TARGET, "waiting for signals...");
  if (auto waited = wait_for_signals(); waited) {
    STOWLET_TRACE(LOG_TARGET, "signalled!");
  } else {
    STOWLET_ERROR(LOG_TARGET, "Waiting for signals failed: {}", waited.error().message());
  }
  stop();
  if (finished == nullptr) return;
  // The stop is bounded, but whoever sends a second request does not want to wait for it.
  // Every save replaces the feed by rename, so ending now leaves a whole feed behind.
  const sigset_t set = stop_signals();
  const timespec poll = {0, std::chrono::nanoseconds(STOP_POLL_INTERVAL).count()};
  while (!finished->load()) {
    if (::sigtimedwait(&set, nullptr, &poll) > 0) {
      STOWLET_WARN(LOG_TARGET, "Second stop request: exiting at once");
      std::_Exit(FORCED_STOP_STATUS);
    }
  }
}

}  // namespace stowlet::main
