// Stop requests (SIGINT, SIGTERM and SIGHUP) are blocked in every thread and taken by one
// dedicated thread with sigwait, so that a request never interrupts a handler half-way: the
// service answers what it has received and the process exits normally.
#pragma once

#include <expected>
#include <functional>
#include <system_error>

namespace stowlet::main {

// Blocks the stop signals in the calling thread; threads created afterwards inherit the mask.
// Call on the main thread before any other thread exists.
[[nodiscard]] std::expected<void, std::error_code> set_signal_mask();

// Blocks until one stop signal is pending and takes it. Later ones stay pending.
[[nodiscard]] std::expected<void, std::error_code> wait_for_signals();

// Body of the "signal-handler" thread: waits for one stop request (logging its trace records,
// or the error of a failed wait) and then calls `stop`, in both cases.
void handle_stop_request(const std::function<void()>& stop);

}  // namespace stowlet::main
