/*
 * Carries one client connection from reading a request head to the end of its response, and round
 * again while it persists. Two threads use it by turns: the component thread reads and parses
 * heads asynchronously until dispatch queues the connection, then the request loop thread reads
 * the body and sends the response synchronously until finish hands it back. state_ tells whose
 * turn it is, and handback_mutex_ covers the one place where the request loop thread changes it.
 * Bytes left in buffer_ stay for the next request, so pipelined requests are kept.
 */
#include "server/http/connection.hpp"

#include <array>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <fmt/format.h>

#include "base/text.hpp"
#include "server/http/http_server.hpp"
#include "server/http/response_head.hpp"
#include "server/http/socket_io.hpp"

namespace stowlet::server::http {
namespace {

namespace beast = boost::beast;

// Bytes asked of the socket per read of a head, of a body and while lingering.
constexpr std::size_t READ_SIZE = 8192;

constexpr std::string_view CONTINUE_LINE = "HTTP/1.1 100 Continue\r\n\r\n";

std::uint64_t body_length(const Response& response) {
  if (const auto* text = std::get_if<std::string>(&response.body)) return text->size();
  if (const auto* file = std::get_if<FileBody>(&response.body)) return file->size;
  return 0;
}

std::error_code to_std(const boost::system::error_code& error) { return error; }

// Whether the request line ends in a well-formed HTTP-version (RFC 9112 section 2.3), so that
// a version Beast refuses is answered 505 rather than 400.
bool names_other_version(std::string_view bytes) {
  const auto line = bytes.substr(0, bytes.find("\r\n"));
  const auto space = line.rfind(' ');
  // Two separate spaces are required, as in "GET / HTTP/2.0", where the version is the 8
  // characters after the last one. "GET HTTP/2.0" has a single space, so it is not taken for a
  // request line and gets 400.
  if (space == std::string_view::npos || line.find(' ') == space) return false;
  const auto version = line.substr(space + 1);
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return version.size() == 8 && version.starts_with("HTTP/") && digit(version[5]) && version[6] == '.' &&
         digit(version[7]);
}

}  // namespace

Connection::Connection(HttpServer& server, boost::asio::ip::tcp::socket socket)
    : server_(server), socket_(std::move(socket)) {
  boost::system::error_code ignored;
  const auto remote = socket_.remote_endpoint(ignored);
  // The lookup fails when the peer has already gone; the address then stays unset and the
  // connection goes on without it.
  if (!ignored) remote_ = remote;
}

Connection::~Connection() = default;

// --- component thread ---

void Connection::start() { await_head(server_.options().head_timeout); }

void Connection::await_head(Clock::duration first_byte_timeout) {
  prepare_for_head(first_byte_timeout);
  parse_head();
}

// Resets all that belongs to a single request, but not buffer_, which may already hold the start
// of the next one. It runs on either thread: from await_head on the component thread, and from
// finish with handback_mutex_ held.
void Connection::prepare_for_head(Clock::duration first_byte_timeout) {
  state_ = State::WaitingForHead;
  request_ = Request{};
  parser_.emplace(request_, server_.options().max_head_size);
  persistent_ = false;
  expects_continue_ = false;
  broken_ = false;
  read_error_.clear();
  body_started_.reset();
  const auto now = Clock::now();
  waiting_since_ = now;
  // Bytes already buffered count as the first byte of a head, so the head timeout applies at once
  // instead of the longer or shorter wait for a first byte.
  head_started_ = buffer_.size() > 0;
  deadline_ = now + (head_started_ ? Clock::duration(server_.options().head_timeout) : first_byte_timeout);
}

// Feeds the buffered bytes to the parser until the head is complete, an error is answered or more
// input is needed. Bytes after the head are not consumed; they are the body or the next request.
void Connection::parse_head() {
  while (buffer_.size() > 0) {
    beast::error_code error;
    const std::string_view bytes(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    const auto used = parser_->put(buffer_.data(), error);
    // Tested before consume, because bytes is a view into buffer_.
    if (error == beast::http::error::bad_version && names_other_version(bytes)) {
      return answer_error(505, VERSION_NOT_SUPPORTED_TEXT);
    }
    buffer_.consume(used);
    if (error == beast::http::error::need_more) break;
    if (error == beast::http::error::header_limit) return answer_error(431, "");
    if (error) return answer_error(400, "");
    if (parser_->is_header_done()) return dispatch();
  }
  read_head();
}

void Connection::read_head() {
  socket_.async_read_some(buffer_.prepare(READ_SIZE),
                          [self = shared_from_this()](const boost::system::error_code& error, std::size_t count) {
                            // Closing the socket completes a pending read as well, so a completion
                            // that finds another state has nothing left to do. The captured
                            // pointer keeps the connection alive until then.
                            if (self->state_ != State::WaitingForHead) return;
                            if (error) return self->close();
                            self->buffer_.commit(count);
                            // The head timeout starts with the first byte and is not renewed by
                            // later reads, so a head sent in small pieces has no more time than
                            // one sent at once.
                            if (!self->head_started_) {
                              self->head_started_ = true;
                              self->deadline_ = Clock::now() + self->server_.options().head_timeout;
                            }
                            self->parse_head();
                          });
}

// Makes the last checks on a complete head and passes the connection to the request loop.
// Everything must be set before enqueue, since the other thread may take the connection
// immediately; nothing here touches it afterwards.
void Connection::dispatch() {
  if (request_.version != 10 && request_.version != 11) return answer_error(505, VERSION_NOT_SUPPORTED_TEXT);
  for (const auto& field : request_.headers) {
    if (!iequals(field.name, "Expect")) continue;
    if (!iequals(trim_ascii(field.value), "100-continue")) return answer_error(417, "");
    // RFC 9110 section 10.1.1: an HTTP/1.0 client cannot take an interim response.
    expects_continue_ = request_.version == 11;
  }
  request_.remote = remote_;
  request_.body = this;
  persistent_ = wants_persistent(request_);
  state_ = State::Queued;
  server_.enqueue(shared_from_this());
}

// Answers on the component thread a head that never reaches the request loop. An HTTP/1.0 request
// line gets a 1.0 answer, and any other version, or none, gets 1.1. The text is kept in a member
// because the asynchronous write uses it after this function returns.
void Connection::answer_error(std::uint16_t status, std::string_view text) {
  const int version = parser_->request_line_version();
  std::vector<Field> headers;
  if (!text.empty()) headers.push_back({"Content-Type", "text/plain; charset=UTF-8"});
  error_answer_ = serialize_head(version == 10 ? 10 : 11, status, current_http_date(), headers,
                                 Framing::ContentLength, text.size());
  error_answer_.append(text);
  state_ = State::AnsweringError;
  deadline_ = Clock::now() + server_.options().stall_timeout;
  boost::asio::async_write(socket_, boost::asio::buffer(error_answer_),
                           [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                             if (self->state_ != State::AnsweringError) return;
                             if (error) return self->close();
                             self->linger();
                           });
}

// Ends the sending side only and goes on reading. Closing with unread input would make TCP send a
// reset, which can destroy the answer before the client has read it. The deadline is set once
// here, so a client that keeps sending cannot prolong it.
void Connection::linger() {
  state_ = State::Lingering;
  deadline_ = Clock::now() + server_.options().linger_timeout;
  boost::system::error_code ignored;
  socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
  drain();
}

void Connection::drain() {
  // Discards what the last read brought, so the buffer does not grow however much the client
  // sends.
  buffer_.clear();
  socket_.async_read_some(buffer_.prepare(READ_SIZE),
                          [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                            if (self->state_ != State::Lingering) return;
                            if (error) return self->close();
                            self->drain();
                          });
}

// Runs its steps only once. The state changes first, so that completions of operations cancelled
// by closing the socket see it and return.
void Connection::close() {
  if (state_ == State::Closed) return;
  state_ = State::Closed;
  boost::system::error_code ignored;
  socket_.close(ignored);
  server_.forget(*this);
}

void Connection::close_if_expired(Clock::time_point now) {
  {
    std::lock_guard lock(handback_mutex_);
    // A queued connection is left alone even past its deadline: the request loop is using its
    // socket, and its transfers are timed by their own clocks.
    if (state_ == State::Queued || state_ == State::Closed || now < deadline_) return;
  }
  // The lock can be released before this, because once the state is no longer Queued only the
  // component thread changes it.
  close();
}

std::optional<Connection::Clock::time_point> Connection::waiting_since() {
  std::lock_guard lock(handback_mutex_);
  if (state_ != State::WaitingForHead) return std::nullopt;
  return waiting_since_;
}

void Connection::resume(Next next) {
  // This call was posted, and the connection may have been closed before its turn came.
  if (state_ == State::Closed) return;
  switch (next) {
    case Next::AwaitHead:
      return await_head(server_.options().keep_alive_timeout);
    case Next::Linger:
      return linger();
    case Next::Close:
      return close();
  }
}

// --- request loop thread ---

void Connection::finish() {
  Next next = Next::AwaitHead;
  if (broken_) {
    next = Next::Close;
  } else if (!persistent_ || !parser_->is_done()) {
    // An unread body cannot be told apart from the next request: end the connection, but
    // let the client finish sending so that it reads the response rather than a reset.
    next = Next::Linger;
  }
  if (next == Next::AwaitHead && buffer_.size() == 0) {
    // Nothing of the next request is here yet: start waiting for it from this thread. The
    // socket stays registered with the reactor, so this needs no wake-up of the component's
    // thread, which runs the completion.
    // Waiting for readiness rather than reading at once also keeps the read itself, which
    // would mostly find nothing yet, off this thread.
    std::lock_guard lock(handback_mutex_);
    // State and deadline change together under the lock, so close_if_expired sees either the
    // queued connection or the new wait with its new deadline. The lock also keeps it from closing
    // the socket while the wait is being registered.
    prepare_for_head(server_.options().keep_alive_timeout);
    socket_.async_wait(boost::asio::socket_base::wait_read,
                       [self = shared_from_this()](const boost::system::error_code& error) {
                         if (self->state_ != State::WaitingForHead) return;
                         if (error) return self->close();
                         self->read_head();
                       });
    return;
  }
  boost::asio::post(socket_.get_executor(), [self = shared_from_this(), next] { self->resume(next); });
}

// Writes the head and, if the plan includes one, the body, with its length announced or in chunks.
// It returns once everything is handed over or a piece fails; a failure marks the connection
// broken, since the client may hold half a response.
std::expected<void, std::error_code> Connection::send(Response& response) {
  const auto length = body_length(response);
  const auto plan = plan_response(request_, response.status, length);
  const std::string head =
      serialize_head(request_.version, response.status, current_http_date(), response.headers, plan.framing, length);
  // One clock serves every piece, so a long file does not get a fresh transfer time for each
  // chunk.
  const TransferClock clock(server_.options().stall_timeout, server_.options().transfer_timeout);
  const int fd = socket_.native_handle();
  const bool chunked = plan.framing == Framing::Chunked;

  std::error_code error;
  if (!plan.send_body) {
    const std::array pieces{std::string_view(head)};
    error = send_all(fd, pieces, More::No, clock);
  } else if (auto* file = std::get_if<FileBody>(&response.body)) {
    if (!chunked) {
      const std::array pieces{std::string_view(head)};
      error = send_all(fd, pieces, More::Yes, clock);
      if (!error) error = send_file(fd, file->fd.get(), 0, file->size, clock);
    } else {
      // RFC 9112 section 7.1: each chunk is its size in hex, CRLF, the data and CRLF.
      std::string prefix = head;
      std::uint64_t offset = 0;
      // The first chunk's size line travels behind the head, and each later one behind the CRLF
      // that ends the chunk before it. A 10-byte file that fits one chunk goes out as the head
      // with "a\r\n", the 10 bytes, then "\r\n0\r\n\r\n".
      while (!error && offset < file->size) {
        const auto count = std::min(FILE_CHUNK_SIZE, file->size - offset);
        fmt::format_to(std::back_inserter(prefix), "{:x}\r\n", count);
        const std::array pieces{std::string_view(prefix)};
        error = send_all(fd, pieces, More::Yes, clock);
        if (!error) error = send_file(fd, file->fd.get(), static_cast<off_t>(offset), count, clock);
        offset += count;
        prefix = "\r\n";
      }
      if (!error) {
        // For an empty file the loop never ran and the head is still unsent, so it goes out here
        // with the last chunk.
        if (file->size > 0) prefix += "0\r\n\r\n";
        else prefix = head + "0\r\n\r\n";
        const std::array pieces{std::string_view(prefix)};
        error = send_all(fd, pieces, More::No, clock);
      }
    }
  } else {
    const std::string_view text =
        std::holds_alternative<std::string>(response.body) ? std::string_view(std::get<std::string>(response.body)) : "";
    if (!chunked) {
      const std::array pieces{std::string_view(head), text};
      error = send_all(fd, pieces, More::No, clock);
    } else if (text.empty()) {
      // Empty text needs its own case: a size line of 0 already is the last chunk, and the general
      // form below would add a second one that the client would take for the next response.
      const std::array pieces{std::string_view(head), std::string_view("0\r\n\r\n")};
      error = send_all(fd, pieces, More::No, clock);
    } else {
      // The size is in hex without padding: 300 bytes give "12c\r\n".
      const std::string size_line = fmt::format("{:x}\r\n", text.size());
      const std::array pieces{std::string_view(head), std::string_view(size_line), text,
                              std::string_view("\r\n0\r\n\r\n")};
      error = send_all(fd, pieces, More::No, clock);
    }
  }
  if (error) {
    broken_ = true;
    return std::unexpected(error);
  }
  return {};
}

std::unexpected<std::error_code> Connection::fail_read(std::error_code error) {
  // The connection is out of step with the client now: no further request can follow.
  broken_ = true;
  read_error_ = error;
  return std::unexpected(error);
}

// Delivers the next part of the body, which may be shorter than the buffer; 0 means the body has
// ended or the buffer is empty. After a failure each further call returns the same error without
// touching the socket.
std::expected<std::size_t, std::error_code> Connection::read(std::span<char> buffer) {
  if (read_error_) return std::unexpected(read_error_);
  if (buffer.empty() || parser_->is_done()) return 0;
  const auto& options = server_.options();
  if (!body_started_) body_started_ = Clock::now();
  // The whole body shares one deadline, counted from the first read.
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *body_started_);
  // With 60 seconds allowed and 20 spent since the first read, this call has 40 left, including
  // time the handler spent between reads.
  const TransferClock clock(options.stall_timeout, options.transfer_timeout - spent);
  const int fd = socket_.native_handle();

  // The client is told to go on only when the body is first wanted, so a request answered without
  // reading it never invites the body. The flag is cleared first, so the line is sent at most
  // once.
  if (expects_continue_) {
    expects_continue_ = false;
    const std::array pieces{CONTINUE_LINE};
    if (auto error = send_all(fd, pieces, More::No, clock)) return fail_read(error);
  }

  parser_->set_body_target(buffer);
  while (!parser_->is_done()) {
    // Bytes that arrived together with the head are used before the socket is asked for more.
    if (buffer_.size() > 0) {
      beast::error_code error;
      const auto used = parser_->put(buffer_.data(), error);
      buffer_.consume(used);
      if (error && error != beast::http::error::need_more) return fail_read(to_std(error));
      if (parser_->body_bytes() > 0) return parser_->body_bytes();
      // The parser advanced without producing data, for example over chunk framing, so it is tried
      // again on what remains. Only need_more falls through to the socket.
      if (!error) continue;
    }
    auto space = buffer_.prepare(READ_SIZE);
    auto received = receive_some(fd, {static_cast<char*>(space.data()), space.size()}, clock);
    if (!received) return fail_read(received.error());
    // The client closed its side before the body was complete, which is an error and not the end
    // of the body.
    if (*received == 0) return fail_read(to_std(beast::http::error::partial_message));
    buffer_.commit(*received);
  }
  return parser_->body_bytes();
}

}  // namespace stowlet::server::http
