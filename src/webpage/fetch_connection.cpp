/*
 * Carries bytes to and from one server over TCP, with TLS on top when the target asks for it, and
 * blocks the caller until each step has ended or one shared deadline has come. open() connects
 * and, for TLS, shakes hands before it gives out a connection; send_all and receive then use
 * whichever stream is in place. Connecting, the handshake, sends and receives all go through
 * State::complete, which drives a private io_context on the calling thread.
 */
#include "webpage/internal/fetch_connection.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>

#include "base/log.hpp"
#include "webpage/internal/log_target.hpp"
#include "base/try.hpp"
#include "webpage/fetch_limits.hpp"
#include "webpage/internal/fetch_resolve.hpp"
#include "webpage/internal/fetch_tls.hpp"

namespace stowlet::webpage {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

// The end of one asynchronous operation.
struct Outcome {
  bool done = false;
  bool timed_out = false;
  error_code error;
  std::size_t bytes = 0;

  [[nodiscard]] bool failed() const { return timed_out || error; }
  [[nodiscard]] std::string text() const { return timed_out ? std::string(FETCH_TIMEOUT) : error.message(); }
};

// Asio may copy or move a handler, so it carries a pointer and each copy writes to the same
// Outcome, which must outlive the operation. Connect and handshake handlers get an error only,
// reads and writes a byte count too, hence two overloads.
struct Completion {
  Outcome* outcome;
  void operator()(const error_code& error) const { (*this)(error, 0); }
  void operator()(const error_code& error, std::size_t bytes) const {
    outcome->done = true;
    outcome->error = error;
    outcome->bytes = bytes;
  }
};

// The end of the stream: a plain close, or, over TLS, a close_notify or a close without one.
// Without close_notify the body may be cut short, which its framing shows where it matters.
bool is_end_of_stream(const error_code& error) {
  return error == asio::error::eof || error == asio::ssl::error::stream_truncated;
}

}  // namespace

struct FetchConnection::State {
  explicit State(Clock::time_point until) : deadline(until) {}

  // Runs the operation `start` begins until its handler has run or the deadline has come. At
  // the deadline the socket is closed, which ends the operation; its outcome is then a
  // time-out whatever the handler was given.
  template <typename Start>
  Outcome complete(Start&& start) {
    Outcome outcome;
    // Past the deadline nothing is started, so a late send puts no byte on the wire.
    if (Clock::now() >= deadline) {
      outcome.timed_out = true;
      return outcome;
    }
    start(Completion{&outcome});
    // An io_context that ran out of work in an earlier call stays stopped; without the restart
    // run_until would return at once.
    io.restart();
    io.run_until(deadline);
    if (!outcome.done) {
      error_code ignored;
      socket.close(ignored);
      io.restart();
      // Waits for the aborted handler, which writes to the local outcome; returning before it has
      // run would leave it a dangling pointer.
      io.run();
      outcome.timed_out = true;
    }
    return outcome;
  }

  // Tries the endpoints in the order of the lookup until one accepts. The text of the last failure
  // is returned; a time-out ends the loop, since the other endpoints share the same deadline.
  std::expected<void, std::string> connect(const RequestTarget& target) {
    const Endpoints endpoints = STOWLET_TRY(resolve_host(target.host, target.port, deadline));
    std::string failure = std::string(COULD_NOT_RESOLVE);
    for (const tcp::endpoint& endpoint : endpoints) {
      STOWLET_TRACE(HTTP_CLIENT_LOG_TARGET, "Trying {} port {}", endpoint.address().to_string(), endpoint.port());
      error_code ignored;
      // A fresh socket for each attempt: the next endpoint may be IPv6 after IPv4, and
      // async_connect opens a closed socket for the endpoint's own protocol.
      socket.close(ignored);
      const Outcome connected = complete([&](Completion done) { socket.async_connect(endpoint, done); });
      if (!connected.failed()) {
        STOWLET_TRACE(HTTP_CLIENT_LOG_TARGET, "Connected to {} ({}) port {}", target.host,
                      endpoint.address().to_string(), endpoint.port());
        return {};
      }
      failure = connected.text();
      if (connected.timed_out) break;
      STOWLET_TRACE(HTTP_CLIENT_LOG_TARGET, "Connection to {} port {} failed: {}", endpoint.address().to_string(),
                    endpoint.port(), failure);
    }
    return std::unexpected(std::move(failure));
  }

  std::expected<void, std::string> handshake(const RequestTarget& target, const std::optional<std::string>& ca_file) {
    context = STOWLET_TRY(client_context(ca_file));
    try {
      tls.emplace(socket, *context);
    } catch (const boost::system::system_error& failure) {
      return std::unexpected(std::string("cannot start TLS: ") + failure.what());
    }
    // Must come before the handshake, whose first message carries the server name and which checks
    // the certificate against this host.
    STOWLET_TRY(expect_peer(tls->native_handle(), target.host, target.host_kind));
    const Outcome shaken =
        complete([&](Completion done) { tls->async_handshake(asio::ssl::stream_base::client, done); });
    if (shaken.timed_out) return std::unexpected(std::string(FETCH_TIMEOUT));
    if (shaken.error) return std::unexpected(handshake_failure(tls->native_handle(), target.host, shaken.error));
    STOWLET_TRACE(HTTP_CLIENT_LOG_TARGET, "TLS handshake with {} done: {} {}", target.host,
                  SSL_get_version(tls->native_handle()), SSL_get_cipher_name(tls->native_handle()));
    return {};
  }

  Clock::time_point deadline;
  // Declared in the order of their use, so that they go in reverse: the TLS stream before the
  // socket it works on, the socket before the io_context.
  asio::io_context io{1};
  tcp::socket socket{io};
  std::shared_ptr<asio::ssl::context> context;
  // Empty for plain HTTP; send_all and receive choose their stream by it. It refers to the socket
  // above and does not own it.
  std::optional<asio::ssl::stream<tcp::socket&>> tls;
};

FetchConnection::FetchConnection(Clock::time_point deadline) : state_(std::make_unique<State>(deadline)) {}

FetchConnection::~FetchConnection() = default;

std::expected<std::unique_ptr<FetchConnection>, std::string> FetchConnection::open(
    const RequestTarget& target, const std::optional<std::string>& ca_file, Clock::time_point deadline) {
  std::unique_ptr<FetchConnection> connection(new FetchConnection(deadline));
  STOWLET_TRY(connection->state_->connect(target));
  if (target.tls) STOWLET_TRY(connection->state_->handshake(target, ca_file));
  return connection;
}

std::expected<void, std::string> FetchConnection::send_all(std::string_view bytes) {
  State& state = *state_;
  // Only a view of the caller's bytes, which is enough because complete() does not return while
  // the write is pending.
  const auto buffer = asio::buffer(bytes.data(), bytes.size());
  const Outcome sent = state.complete([&](Completion done) {
    if (state.tls) {
      asio::async_write(*state.tls, buffer, done);
    } else {
      asio::async_write(state.socket, buffer, done);
    }
  });
  if (sent.failed()) return std::unexpected(sent.text());
  return {};
}

// Returns as soon as some bytes have come, not when the buffer is full. 0 means the end of the
// stream, so the buffer must not be empty: a read into no space gives 0 as well.
std::expected<std::size_t, std::string> FetchConnection::receive(std::span<char> buffer) {
  State& state = *state_;
  const auto into = asio::buffer(buffer.data(), buffer.size());
  const Outcome received = state.complete([&](Completion done) {
    if (state.tls) {
      state.tls->async_read_some(into, done);
    } else {
      state.socket.async_read_some(into, done);
    }
  });
  if (received.failed()) {
    if (!received.timed_out && is_end_of_stream(received.error)) return 0;
    return std::unexpected(received.text());
  }
  return received.bytes;
}

}  // namespace stowlet::webpage
