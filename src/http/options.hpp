// The limits and time-outs of the HTTP server component. The named constants are the production
// values and the defaults of Options; tests shorten the time-outs and lower the caps.
#pragma once

#include <chrono>
#include <cstddef>

namespace stowlet::http {

// Open connections at most. At the cap, the connection that has waited longest for a request
// head is closed to make room; when none is waiting, accepting pauses until one closes.
inline constexpr std::size_t MAX_CONNECTIONS = 4096;
// File descriptors kept free of connections for the files and outbound sockets of the handlers
// and for the listener: the cap is lowered to the process's descriptor limit minus these.
inline constexpr std::size_t RESERVED_DESCRIPTORS = 64;
// Time for a new connection to deliver its complete request head.
inline constexpr std::chrono::seconds HEAD_TIMEOUT{10};
// Time a kept-alive connection may wait for the first byte of its next request; after that
// byte HEAD_TIMEOUT applies.
inline constexpr std::chrono::seconds KEEP_ALIVE_TIMEOUT{30};
// Reading a body or sending a response fails when the client makes no progress for this long...
inline constexpr std::chrono::seconds STALL_TIMEOUT{10};
// ...or when reading the whole body, or sending the whole response, takes longer than this.
inline constexpr std::chrono::seconds TRANSFER_TIMEOUT{30};
// After the last response on a connection, what the client still sends is read and dropped
// for at most this long, so that it sees the response rather than a reset.
inline constexpr std::chrono::seconds LINGER_TIMEOUT{2};
// Request line and header fields together, in bytes; larger heads are answered 431. A chunk-size
// line with its extensions, and the trailer section, may each be as long, no longer.
inline constexpr std::size_t MAX_HEAD_SIZE = 16384;
// Threads that run the owner's work (see answer.hpp), so that a request that waits holds up
// neither the event loop nor the other work.
inline constexpr std::size_t REQUEST_WORKERS = 4;
// Bytes of request bodies held at once, over all connections. A body takes its share (its
// declared length, or the owner's body limit when it is chunked) before it is read and gives
// it back once dispatched; one that does not fit waits, reading nothing, until others give
// theirs back, for at most the transfer time-out (its wait ends anywhere in the second half of
// it), and is then refused (see Unavailable). A body's transfer time starts when it has its
// share.
inline constexpr std::size_t BODY_BUDGET = 32 * 1024 * 1024;
// Work that waits for a free request worker, beyond the work that runs; one more is refused.
inline constexpr std::size_t MAX_WAITING_WORK = 64;
// Once a stop has begun, how long an answer (and the linger after it) may take to go out.
inline constexpr std::chrono::seconds STOP_SEND_GRACE{3};
// What a refused request is told about trying again (the Retry-After header).
inline constexpr std::chrono::seconds RETRY_AFTER{10};
// Bytes asked of the socket per read.
inline constexpr std::size_t SOCKET_READ_SIZE = 8192;
// After the process ran out of descriptors, accepting is tried again this much later.
inline constexpr std::chrono::milliseconds ACCEPT_RETRY_DELAY{50};
// Deadlines are checked on a sweep every SWEEP_FRACTION-th of the shortest time-out, within
// these bounds.
inline constexpr int SWEEP_FRACTION = 4;
inline constexpr std::chrono::milliseconds MIN_SWEEP_INTERVAL{5};
inline constexpr std::chrono::milliseconds MAX_SWEEP_INTERVAL{500};

struct Options {
  // Where every deadline reads the time: the steady clock, or a clock that tests move on
  // instead of waiting out a time-out.
  using Now = std::chrono::steady_clock::time_point (*)();
  Now now = [] { return std::chrono::steady_clock::now(); };

  std::size_t max_connections = MAX_CONNECTIONS;
  std::chrono::milliseconds head_timeout = HEAD_TIMEOUT;
  std::chrono::milliseconds keep_alive_timeout = KEEP_ALIVE_TIMEOUT;
  std::chrono::milliseconds stall_timeout = STALL_TIMEOUT;
  std::chrono::milliseconds transfer_timeout = TRANSFER_TIMEOUT;
  std::chrono::milliseconds linger_timeout = LINGER_TIMEOUT;
  std::size_t max_head_size = MAX_HEAD_SIZE;
  // A body is read up to this many bytes before dispatch; a longer one is OverLimit. The owner
  // states its own limit: with none, only requests without a body are read whole.
  std::size_t body_limit = 0;
  std::size_t request_workers = REQUEST_WORKERS;
  std::size_t body_budget = BODY_BUDGET;
  std::size_t max_waiting_work = MAX_WAITING_WORK;
  std::chrono::milliseconds stop_send_grace = STOP_SEND_GRACE;
};

}  // namespace stowlet::http
