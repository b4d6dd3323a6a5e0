#include "http/internal/connection.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>

#include "http/internal/request_checks.hpp"
#include "http/internal/response_head.hpp"

namespace stowlet::http {
namespace {

namespace beast = boost::beast;

constexpr std::string_view CONTINUE_LINE = "HTTP/1.1 100 Continue\r\n\r\n";

std::error_code to_std(const boost::system::error_code& error) { return error; }

// Spreads deadlines; nothing depends on its numbers being unpredictable.
std::minstd_rand& jitter_source() {
  thread_local std::minstd_rand source(std::random_device{}());
  return source;
}

}  // namespace

Connection::Connection(ConnectionOwner& owner, boost::asio::ip::tcp::socket socket)
    : owner_(owner), options_(owner.options()), socket_(std::move(socket)) {
  boost::system::error_code ignored;
  const auto remote = socket_.remote_endpoint(ignored);
  if (!ignored) remote_ = remote;
}

void Connection::set_state(State state, Clock::time_point deadline) {
  state_ = state;
  ++step_;
  deadline_ = deadline;
}

void Connection::progress() { deadline_ = std::min(options_.now() + options_.stall_timeout, transfer_deadline_); }

template <typename Handler>
auto Connection::in_step(Handler handler) {
  // A completion that finds another step has lost its turn: a sweep or the component's stop
  // moved the connection on after the operation began.
  return [self = shared_from_this(), step = step_, handler = std::move(handler)](auto&&... results) {
    if (self->step_ != step) return;
    handler(*self, std::forward<decltype(results)>(results)...);
  };
}

// --- the head ---

void Connection::start() { begin_head(options_.head_timeout); }

void Connection::begin_head(Clock::duration first_byte_timeout) {
  request_.reset();
  reader_.emplace(request_, options_.max_head_size);
  persistent_ = false;
  broken_ = false;
  closing_ = false;
  const auto now = options_.now();
  waiting_since_ = now;
  head_started_ = buffer_.size() > 0;
  set_state(State::ReadingHead, now + (head_started_ ? Clock::duration(options_.head_timeout) : first_byte_timeout));
  // From the event loop, behind the completions already waiting there: a request pipelined
  // behind the last one does not nest inside its answer, and a read started only then often
  // finds the next request already there, where one started now would find the socket empty.
  boost::asio::post(socket_.get_executor(), in_step([](Connection& self) { self.parse_head(); }));
}

std::string_view Connection::received() const {
  return {static_cast<const char*>(buffer_.data().data()), buffer_.size()};
}

void Connection::parse_head() {
  const auto step = reader_->take_head(received());
  buffer_.consume(step.used);
  if (step.progress == RequestReader::Progress::Refused) {
    return answer_error(reader_->refusal().status, reader_->refusal().text);
  }
  if (step.progress == RequestReader::Progress::Done) return head_complete();
  if (owner_.stopping()) return close_when_stopping();
  read_head();
}

void Connection::read_head() {
  auto on_read = in_step([](Connection& self, const boost::system::error_code& error, std::size_t count) {
    if (error) return self.close();
    self.buffer_.commit(count);
    if (!self.head_started_) {
      self.head_started_ = true;
      self.deadline_ = self.options_.now() + self.options_.head_timeout;
    }
    self.parse_head();
  });
  socket_.async_read_some(buffer_.prepare(SOCKET_READ_SIZE), std::move(on_read));
}

void Connection::head_complete() {
  request_.remote = remote_;
  persistent_ = wants_persistent(request_);
  if (reader_->body_follows()) {
    if (owner_.reads_body(request_)) return begin_body();
    request_.body_status = BodyStatus::Unread;
  }
  dispatch();
}

// --- the body ---

void Connection::begin_body() {
  // Waiting for room in the budget is bounded like reading the body.
  transfer_deadline_ = options_.now() + options_.transfer_timeout;
  // One byte past the limit tells a body at the limit from a longer one. A body of a declared
  // length takes that much of the budget (and of memory, at once, so that it never grows by
  // copies); a chunked one the most it may hold.
  body_limit_ = owner_.body_limit(request_);
  const std::size_t most = body_limit_ + 1;
  const auto declared = reader_->content_length();
  const std::size_t share = declared ? static_cast<std::size_t>(std::min<std::uint64_t>(*declared, most)) : most;
  body_reserved_ = share;
  if (owner_.reserve_body(shared_from_this(), share)) {
    take_body_share();
    return start_body();
  }
  // Waiting for room: nothing more is read, and the client hears no 100 Continue yet. Clients
  // that came together would all be refused together, come back together, and be refused
  // together again, each time with all of their bodies to drain at once: the wait ends anywhere
  // in the second half of the time-out instead, which spreads them out within a few rounds.
  const auto wait = Clock::duration(options_.transfer_timeout);
  std::uniform_int_distribution<Clock::rep> early(0, wait.count() / 2);
  set_state(State::AwaitingBudget, transfer_deadline_ - Clock::duration(early(jitter_source())));
}

void Connection::budget_granted() {
  if (state_ != State::AwaitingBudget) return;
  take_body_share();
  // From the loop, not inside the release that made the room.
  boost::asio::post(socket_.get_executor(), in_step([](Connection& self) { self.start_body(); }));
}

void Connection::take_body_share() {
  // The body's own time starts now: a wait in line is no time the client had to send it, and a
  // body granted at the end of its wait would only be read to be failed.
  const auto now = options_.now();
  transfer_deadline_ = now + options_.transfer_timeout;
  set_state(State::ReadingBody, std::min(now + options_.stall_timeout, transfer_deadline_));
  request_.body.reserve(body_reserved_);
  reader_->expect_body(body_limit_);
}

void Connection::start_body() {
  if (!expects_continue(request_)) return parse_body();
  boost::asio::async_write(socket_, boost::asio::buffer(CONTINUE_LINE),
                           in_step([](Connection& self, const boost::system::error_code& error, std::size_t) {
                             if (error) return self.fail_body(to_std(error));
                             self.parse_body();
                           }));
}

void Connection::refuse_body(Unavailable reason) {
  // Its share was never taken; it gives up its place in line, which kept it alive until now.
  // The body stays on the wire, so the connection closes after the refusal.
  const auto self = shared_from_this();
  owner_.release_body(*this, 0);
  body_reserved_ = 0;
  request_.body_status = BodyStatus::Unread;
  set_state(State::Dispatched, Clock::time_point::max());
  owner_.refuse(shared_from_this(), reason);
}

void Connection::release_body() {
  if (body_reserved_ == 0) return;
  std::string().swap(request_.body);
  owner_.release_body(*this, std::exchange(body_reserved_, 0));
}

void Connection::parse_body() {
  const auto step = reader_->take_body(received());
  buffer_.consume(step.used);
  if (step.progress == RequestReader::Progress::Refused) {
    broken_ = true;
    return dispatch();
  }
  if (step.progress == RequestReader::Progress::Done) return dispatch();
  if (owner_.stopping()) return close_when_stopping();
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
  socket_.async_read_some(buffer_.prepare(SOCKET_READ_SIZE), std::move(on_read));
}

void Connection::fail_body(std::error_code error) {
  request_.body.clear();
  request_.body_status = BodyStatus::Failed;
  request_.body_error = error;
  broken_ = true;
  dispatch();
}

void Connection::dispatch() {
  set_state(State::Dispatched, Clock::time_point::max());
  owner_.dispatch(shared_from_this());
}

// --- stopping ---

void Connection::stop_reading() {
  if (state_ == State::AwaitingBudget) return refuse_body(Unavailable::Stopping);
  if (state_ == State::Writing || state_ == State::AnsweringError || state_ == State::Lingering) {
    const auto last = options_.now() + options_.stop_send_grace;
    transfer_deadline_ = std::min(transfer_deadline_, last);
    deadline_ = std::min(deadline_, last);
    return;
  }
  if (state_ != State::ReadingHead && state_ != State::ReadingBody) return;
  // The waiting read completes as aborted and finds its step gone; what the socket holds is
  // taken here instead, and nothing that arrives later.
  boost::system::error_code ignored;
  socket_.cancel(ignored);
  ++step_;
  take_available();
  if (state_ == State::ReadingHead) return parse_head();
  parse_body();
}

void Connection::take_available() {
  // No more than one request can use: the rest would only be dropped.
  const std::size_t most = options_.max_head_size + std::max(options_.body_limit, body_limit_) + SOCKET_READ_SIZE;
  while (buffer_.size() < most) {
    boost::system::error_code error;
    const auto count = socket_.read_some(buffer_.prepare(SOCKET_READ_SIZE), error);
    if (error || count == 0) return;
    buffer_.commit(count);
  }
}

void Connection::close_when_stopping() {
  // A socket that holds nothing unread closes with its last answer delivered; one that does
  // would be reset, which can cost the client that answer, so it lingers instead.
  boost::system::error_code error;
  const auto unread = socket_.available(error);
  if (error || unread > 0) return linger();
  close();
}

// --- the response ---

void Connection::respond(Response response) {
  if (state_ != State::Dispatched) return;
  // An unread body cannot be told apart from the next request; a stopping component reads no
  // further request than those it holds.
  closing_ = !persistent_ || broken_ || !reader_->complete() || (owner_.stopping() && buffer_.size() == 0);
  const auto connection = closing_                 ? ConnectionHeader::Close
                          : request_.version == 10 ? ConnectionHeader::KeepAlive
                                                   : ConnectionHeader::None;
  writer_.emplace(request_, std::move(response), current_http_date(), connection);
  const auto now = options_.now();
  transfer_deadline_ = now + options_.transfer_timeout;
  if (owner_.stopping()) transfer_deadline_ = std::min(transfer_deadline_, now + options_.stop_send_grace);
  set_state(State::Writing, std::min(now + options_.stall_timeout, transfer_deadline_));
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
  if (error) return close();
  if (owner_.stopping() && (closing_ || buffer_.size() == 0)) return close_when_stopping();
  // Let a client that is still sending finish, so that it reads the response rather than a
  // reset.
  if (closing_) return linger();
  begin_head(options_.keep_alive_timeout);
}

void Connection::answer_error(std::uint16_t status, std::string_view text) {
  const int version = reader_->request_line_version();
  std::vector<Field> headers;
  if (!text.empty()) headers.push_back({std::string(CONTENT_TYPE), "text/plain; charset=UTF-8"});
  error_answer_ = serialize_head(version == 10 ? 10 : 11, status, current_http_date(), headers, Framing::ContentLength,
                                 text.size(), ConnectionHeader::Close);
  error_answer_.append(text);
  set_state(State::AnsweringError, options_.now() + options_.stall_timeout);
  boost::asio::async_write(socket_, boost::asio::buffer(error_answer_),
                           in_step([](Connection& self, const boost::system::error_code& error, std::size_t) {
                             if (error) return self.close();
                             self.linger();
                           }));
}

// --- the end ---

void Connection::linger() {
  const auto now = options_.now();
  waiting_since_ = now;
  set_state(State::Lingering, now + options_.linger_timeout);
  boost::system::error_code ignored;
  socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
  buffer_.clear();
  drain();
}

void Connection::drain() {
  if (!discard_received()) return close();
  socket_.async_wait(boost::asio::socket_base::wait_read,
                     in_step([](Connection& self, const boost::system::error_code& error) {
                       if (error) return self.close();
                       self.drain();
                     }));
}

bool Connection::discard_received() {
  // A refused body may still be on its way in whole (a mebibyte, from each of thousands of
  // clients at once): TCP's MSG_TRUNC drops what the socket holds without copying it (tcp(7)),
  // in a call or two per wake-up. At most DISCARD_PER_TURN bytes go in one turn of the loop: on
  // loopback the peer's sending runs inside our receive, and a turn that took all of a body
  // from each of a hundred ready sockets would hold up everything behind them for as long.
  constexpr std::size_t DISCARD_PER_TURN = 64 * 1024;
  std::size_t discarded = 0;
  while (discarded < DISCARD_PER_TURN) {
    const auto count = ::recv(socket_.native_handle(), nullptr, DISCARD_PER_TURN - discarded, MSG_TRUNC | MSG_DONTWAIT);
    if (count > 0) {
      discarded += static_cast<std::size_t>(count);
      continue;
    }
    if (count == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
  return true;
}

void Connection::close() {
  if (state_ == State::Closed) return;
  const bool awaiting_budget = state_ == State::AwaitingBudget;
  // Giving up a place in line may drop the last share of this connection before it is done.
  const auto self = shared_from_this();
  set_state(State::Closed, Clock::time_point::max());
  writer_.reset();
  if (awaiting_budget) {
    owner_.release_body(*this, 0);
    body_reserved_ = 0;
  }
  release_body();
  boost::system::error_code ignored;
  socket_.close(ignored);
  owner_.closed(*this);
}

void Connection::expire_if_due(Clock::time_point now) {
  if (!due(now)) return;
  // The pending operation completes as aborted and finds its step gone.
  boost::system::error_code ignored;
  socket_.cancel(ignored);
  switch (state_) {
    case State::AwaitingBudget: return refuse_body(Unavailable::BodyBudget);
    case State::ReadingBody: return fail_body(std::make_error_code(std::errc::timed_out));
    case State::Writing: return finish_write(std::make_error_code(std::errc::timed_out));
    case State::ReadingHead:
    case State::AnsweringError:
    case State::Lingering:
    case State::Dispatched:
    case State::Closed: return close();
  }
}

bool Connection::due(Clock::time_point now) const {
  return state_ != State::Dispatched && state_ != State::Closed && now >= deadline_;
}

std::optional<Connection::Room> Connection::makes_room() const {
  if (state_ == State::Lingering) return Room{false, waiting_since_};
  if (state_ == State::ReadingHead) return Room{true, waiting_since_};
  return std::nullopt;
}

}  // namespace stowlet::http
