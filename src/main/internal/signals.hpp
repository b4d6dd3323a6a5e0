// Stop requests (SIGINT, SIGTERM and SIGHUP) are blocked in every thread and taken by one
// dedicated thread with sigwait, so that a request never interrupts a handler half-way: the
// service answers what it has received and the process exits normally.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <system_error>

namespace stowlet::main {

// Blocks the stop signals in the calling thread; threads created afterwards inherit the mask.
// Call on the main thread before any other thread exists.
[[nodiscard]] std::expected<void, std::error_code> set_signal_mask();

// Blocks until one stop signal is pending and takes it. Later ones stay pending.
[[nodiscard]] std::expected<void, std::error_code> wait_for_signals();

// Exit status of a process ended by a second stop request during its stop.
inline constexpr int FORCED_STOP_STATUS = 1;
// How often the "signal-handler" thread looks whether the service has finished meanwhile.
inline constexpr std::chrono::milliseconds STOP_POLL_INTERVAL{50};

// Body of the "signal-handler" thread: waits for one stop request (logging its trace records,
// or the error of a failed wait) and then calls `stop`, in both cases. With `finished`, it goes
// on until that is true: a further stop request meanwhile ends the process at once, with
// FORCED_STOP_STATUS and a warning. Requests after that stay pending.
void handle_stop_request(const std::function<void()>& stop, const std::atomic<bool>* finished = nullptr);

}  // namespace stowlet::main
