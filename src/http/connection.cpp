#include "http/connection.hpp"

#include <algorithm>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>

#include "http/request_checks.hpp"
#include "http/response_head.hpp"

namespace stowlet::http {
namespace {

namespace beast = boost::beast;

constexpr std::string_view CONTINUE_LINE = "HTTP/1.1 100 Continue\r\n\r\n";

std::error_code to_std(const boost::system::error_code& error) { return error; }

}  // namespace

Connection::Connection(ConnectionOwner& owner, boost::asio::ip::tcp::socket socket)
    : owner_(owner), options_(owner.options()), socket_(std::move(socket)) {
  boost::system::error_code ignored;
  const auto remote = socket_.remote_endpoint(ignored);
  if (!ignored) remote_ = remote;
}

void Connection::set_state(State state, Clock::time_point deadline) {
  state_ = state;
  step_.fetch_add(1, std::memory_order_relaxed);
  deadline_ = deadline;
}

void Connection::progress() { deadline_ = std::min(Clock::now() + options_.stall_timeout, transfer_deadline_); }

// --- completions ---

template <typename Handler>
auto Connection::in_step(Handler handler) {
  // A completion that finds another step has lost its turn: a sweep or a hand-over moved the
  // connection on after the operation began.
  return [self = shared_from_this(), step = step_.load(std::memory_order_relaxed),
          handler = std::move(handler)](auto&&... results) {
    if (self->step_ != step) return;
    handler(*self, std::forward<decltype(results)>(results)...);
  };
}

// --- the head ---

void Connection::start() { begin_head(options_.head_timeout); }

void Connection::begin_head(Clock::duration first_byte_timeout) {
  request_.reset();
  body_.reset();
  parser_.emplace(request_, options_.max_head_size);
  persistent_ = false;
  broken_ = false;
  skipped_empty_line_ = false;
  line_checked_ = false;
  const auto now = Clock::now();
  waiting_since_ = now;
  head_started_ = buffer_.size() > 0;
  set_state(State::ReadingHead, now + (head_started_ ? Clock::duration(options_.head_timeout) : first_byte_timeout));
  if (head_started_) return parse_head();
  // Nothing of the request is here yet: its read starts from the event loop, behind the
  // completions already waiting there. By then the request has often arrived and is read at
  // once, where a read started now would find the socket empty and only then wait for it.
  boost::asio::post(socket_.get_executor(), in_step([](Connection& self) { self.read_head(); }));
}

void Connection::parse_head() {
  while (buffer_.size() > 0) {
    const std::string_view bytes(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    if (!skipped_empty_line_) {
      // RFC 9112 section 2.2: one empty line before the request line is ignored.
      if (bytes == "\r") break;
      skipped_empty_line_ = true;
      if (bytes.starts_with("\r\n")) {
        buffer_.consume(2);
        continue;
      }
    }
    beast::error_code error;
    const auto used = parser_->put(buffer_.data(), error);
    const bool refused = error && error != beast::http::error::need_more;
    if (error == beast::http::error::header_limit) return answer_error(431, "");
    if (!line_checked_ && (refused || used > 0)) {
      // Beast took or refused the request line; its form decides between 400 and 505.
      line_checked_ = true;
      const auto line = classify_request_line(bytes);
      if (line == RequestLine::OtherVersion) return answer_error(505, VERSION_NOT_SUPPORTED_TEXT);
      if (line != RequestLine::Supported) return answer_error(400, "");
    }
    if (refused) return answer_error(400, "");
    buffer_.consume(used);
    if (error) break;
    if (parser_->is_header_done()) return head_complete();
  }
  read_head();
}

void Connection::read_head() {
  auto on_read = in_step([](Connection& self, const boost::system::error_code& error, std::size_t count) {
    if (error) return self.close_now();
    self.buffer_.commit(count);
    if (!self.head_started_) {
      self.head_started_ = true;
      self.deadline_ = Clock::now() + self.options_.head_timeout;
    }
    self.parse_head();
  });
  socket_.async_read_some(buffer_.prepare(READ_SIZE), std::move(on_read));
}

void Connection::head_complete() {
  request_.remote = remote_;
  request_.body = &body_;
  if (const auto refusal = check_head(request_)) return answer_error(refusal->status, refusal->text);
  persistent_ = wants_persistent(request_);
  if (parser_->is_done()) {
    body_.set_empty();
  } else if (owner_.reads_body(request_)) {
    return begin_body();
  }
  enqueue();
}

// --- the body ---

void Connection::begin_body() {
  const auto now = Clock::now();
  transfer_deadline_ = now + options_.transfer_timeout;
  set_state(State::ReadingBody, std::min(now + options_.stall_timeout, transfer_deadline_));
  parser_->set_body_sink(body_.bytes(), options_.body_limit);
  if (!expects_continue(request_)) return parse_body();
  boost::asio::async_write(socket_, boost::asio::buffer(CONTINUE_LINE),
                           in_step([](Connection& self, const boost::system::error_code& error, std::size_t) {
                             if (error) return self.fail_body(to_std(error));
                             self.parse_body();
                           }));
}

void Connection::parse_body() {
  while (buffer_.size() > 0 && !parser_->is_done() && !parser_->body_full()) {
    beast::error_code error;
    const auto used = parser_->put(buffer_.data(), error);
    buffer_.consume(used);
    if (error == beast::http::error::need_more) {
      // Only a chunk-size line with its extensions, or the trailer section, waits whole in
      // the buffer; each may be as long as a head, no longer.
      if (buffer_.size() >= options_.max_head_size) return fail_body(std::make_error_code(std::errc::message_size));
      break;
    }
    if (error) return fail_body(to_std(error));
  }
  if (parser_->is_done() || parser_->body_full()) return enqueue();
  read_body();
}

void Connection::read_body() {
  auto on_read = in_step([](Connection& self, const boost::system::error_code& error, std::size_t count) {
    if (error == boost::asio::error::eof) return self.fail_body(to_std(beast::http::error::partial_message));
    if (error) return self.fail_body(to_std(error));
    self.buffer_.commit(count);
    self.progress();
    self.parse_body();
  });
  socket_.async_read_some(buffer_.prepare(READ_SIZE), std::move(on_read));
}

void Connection::fail_body(std::error_code error) {
  body_.fail(error);
  broken_ = true;
  enqueue();
}

void Connection::enqueue() {
  set_state(State::Queued, Clock::time_point::max());
  owner_.queue(shared_from_this());
}

// --- the response ---

Connection::Handoff Connection::start_response(Response response, std::uint64_t& step) {
  std::lock_guard lock(handoff_mutex_);
  if (state_ != State::Queued) return Handoff::NotWaiting;
  writer_.emplace(request_, std::move(response), current_http_date());
  const auto now = Clock::now();
  transfer_deadline_ = now + options_.transfer_timeout;
  set_state(State::Writing, std::min(now + options_.stall_timeout, transfer_deadline_));
  step = step_.load(std::memory_order_relaxed);
  const auto done = writer_->write_some(socket_.native_handle());
  if (!done) {
    write_error_ = done.error();
    return Handoff::Continue;
  }
  // Lingering and closing report to the owner, and buffered bytes may hold a whole request to
  // queue: those belong in the event loop. Reading the next head can start here.
  if (!*done || !persistent_ || broken_ || !parser_->is_done() || buffer_.size() > 0) return Handoff::Continue;
  finish_write({});
  return Handoff::Done;
}

void Connection::carry_on(std::uint64_t step) {
  if (step_ != step) return;
  if (write_error_) return finish_write(std::exchange(write_error_, {}));
  write();
}

void Connection::write() {
  const auto before = writer_->bytes_sent();
  const auto done = writer_->write_some(socket_.native_handle());
  if (!done) return finish_write(done.error());
  if (*done) return finish_write({});
  if (writer_->bytes_sent() != before) progress();
  socket_.async_wait(boost::asio::socket_base::wait_write,
                     in_step([](Connection& self, const boost::system::error_code& error) {
                       if (error) return self.finish_write(to_std(error));
                       self.write();
                     }));
}

void Connection::finish_write(std::error_code error) {
  writer_.reset();  // the file and the lifetime token go now
  owner_.response_done(error);
  if (error) return close_now();
  // An unread body cannot be told apart from the next request: end the connection, but let
  // the client finish sending so that it reads the response rather than a reset.
  if (!persistent_ || broken_ || !parser_->is_done()) return linger();
  begin_head(options_.keep_alive_timeout);
}

void Connection::answer_error(std::uint16_t status, std::string_view text) {
  const int version = parser_->request_line_version();
  std::vector<Field> headers;
  if (!text.empty()) headers.push_back({"Content-Type", "text/plain; charset=UTF-8"});
  error_answer_ = serialize_head(version == 10 ? 10 : 11, status, current_http_date(), headers,
                                 Framing::ContentLength, text.size());
  error_answer_.append(text);
  set_state(State::AnsweringError, Clock::now() + options_.stall_timeout);
  boost::asio::async_write(socket_, boost::asio::buffer(error_answer_),
                           in_step([](Connection& self, const boost::system::error_code& error, std::size_t) {
                             if (error) return self.close_now();
                             self.linger();
                           }));
}

// --- the end ---

void Connection::linger() {
  set_state(State::Lingering, Clock::now() + options_.linger_timeout);
  boost::system::error_code ignored;
  socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
  drain();
}

void Connection::drain() {
  buffer_.clear();
  auto on_read = in_step([](Connection& self, const boost::system::error_code& error, std::size_t) {
    if (error) return self.close_now();
    self.drain();
  });
  socket_.async_read_some(buffer_.prepare(READ_SIZE), std::move(on_read));
}

void Connection::close() {
  std::lock_guard lock(handoff_mutex_);
  close_now();
}

void Connection::close_now() {
  if (state_ == State::Closed) return;
  set_state(State::Closed, Clock::time_point::max());
  writer_.reset();
  boost::system::error_code ignored;
  socket_.close(ignored);
  owner_.closed(*this);
}

void Connection::expire_if_due(Clock::time_point now) {
  std::lock_guard lock(handoff_mutex_);
  if (state_ == State::Queued || state_ == State::Closed || now < deadline_) return;
  // The pending operation completes as aborted and finds its step gone.
  boost::system::error_code ignored;
  socket_.cancel(ignored);
  switch (state_) {
    case State::ReadingBody:
      return fail_body(std::make_error_code(std::errc::timed_out));
    case State::Writing:
      return finish_write(std::make_error_code(std::errc::timed_out));
    case State::ReadingHead:
    case State::AnsweringError:
    case State::Lingering:
    case State::Queued:
    case State::Closed:
      return close_now();
  }
}

std::optional<Connection::Clock::time_point> Connection::waiting_since() const {
  std::lock_guard lock(handoff_mutex_);
  if (state_ != State::ReadingHead) return std::nullopt;
  return waiting_since_;
}

}  // namespace stowlet::http
