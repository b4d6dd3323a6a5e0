#include "http/http_server.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <vector>

#include <boost/asio/post.hpp>

#include "http/connection.hpp"

namespace stowlet::http {
namespace {

using boost::asio::ip::tcp;

std::chrono::milliseconds sweep_interval(const Options& options) {
  const auto shortest = std::min({options.head_timeout, options.keep_alive_timeout, options.stall_timeout,
                                  options.linger_timeout});
  return std::clamp(shortest / SWEEP_FRACTION, MIN_SWEEP_INTERVAL, MAX_SWEEP_INTERVAL);
}

std::size_t descriptor_budget() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  const auto current = static_cast<std::size_t>(limit.rlim_cur);
  return current > 2 * RESERVED_DESCRIPTORS ? current - RESERVED_DESCRIPTORS : current / 2;
}

bool out_of_descriptors(const boost::system::error_code& error) {
  return error == boost::asio::error::no_descriptors || error == boost::system::errc::too_many_files_open_in_system ||
         error == boost::asio::error::no_buffer_space || error == boost::asio::error::no_memory;
}

// sendfile(2) has no MSG_NOSIGNAL, and responses are written both on the component's thread and
// on the thread that calls Exchange::send: so that a write to a closed connection fails with
// EPIPE instead of ending the process, SIGPIPE is ignored process-wide, unless the process has
// a handler of its own for it.
void ignore_sigpipe() {
  struct sigaction current {};
  if (::sigaction(SIGPIPE, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace

// --- Exchange ---

Exchange::Exchange(std::shared_ptr<Connection> connection, HttpServer& server)
    : connection_(std::move(connection)), server_(&server) {}

Exchange::~Exchange() {
  if (connection_) server_->hand_over(std::move(connection_), std::nullopt);
}

Request& Exchange::request() { return connection_->request(); }

void Exchange::send(Response response) {
  if (connection_) server_->hand_over(std::move(connection_), std::move(response));
}

// --- HttpServer ---

HttpServer::HttpServer(Token, tcp::acceptor::protocol_type protocol, const Options& options, Hooks hooks)
    : work_(io_.get_executor()),
      acceptor_(io_, protocol),
      sweep_timer_(io_),
      accept_retry_timer_(io_),
      options_(options),
      hooks_(std::move(hooks)),
      connection_cap_(std::max<std::size_t>(1, std::min(options.max_connections, descriptor_budget()))) {}

std::expected<std::unique_ptr<HttpServer>, std::string> HttpServer::bind(const std::string& address,
                                                                         std::uint16_t port, const Options& options,
                                                                         Hooks hooks) {
  // Asio would hand an empty host to getaddrinfo(3) as none at all, which means the loopback
  // addresses; an empty name names nothing.
  if (address.empty()) {
    return std::unexpected(boost::system::error_code(boost::asio::error::host_not_found).message());
  }
  boost::asio::io_context resolver_context;
  tcp::resolver resolver(resolver_context);
  boost::system::error_code error;
  const auto results = resolver.resolve(address, std::to_string(port), tcp::resolver::numeric_service, error);
  if (error) return std::unexpected(error.message());
  if (results.empty()) return std::unexpected(std::string("no address found"));

  // The first address that can be bound wins; the last failure is the one reported.
  std::string last_error;
  for (const auto& entry : results) {
    const auto endpoint = entry.endpoint();
    auto server = std::make_unique<HttpServer>(Token{}, endpoint.protocol(), options, hooks);
    auto& acceptor = server->acceptor_;
    acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(tcp::socket::max_listen_connections, error);
    if (!error) server->local_endpoint_ = acceptor.local_endpoint(error);
    if (error) {
      last_error = error.message();
      continue;
    }
    ignore_sigpipe();
    server->accept_next();
    server->sweep();
    server->thread_ = std::thread([raw = server.get()] { raw->run_component(); });
    ::pthread_setname_np(server->thread_.native_handle(), "http-server");
    return server;
  }
  return std::unexpected(last_error);
}

HttpServer::~HttpServer() {
  boost::asio::post(io_, [this] {
    closing_ = true;
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    sweep_timer_.cancel();
    accept_retry_timer_.cancel();
    // Closing unregisters, so walk a copy.
    const std::vector<Connection*> open(connections_.begin(), connections_.end());
    for (auto* connection : open) connection->close();
  });
  work_.reset();
  {
    // The loop's thread is not in next() any more: the component's takes the event loop and
    // runs it until the work above is done.
    std::lock_guard lock(queue_mutex_);
    shutting_down_ = true;
  }
  component_wake_.notify_one();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(queue_mutex_);
  queue_.clear();
}

std::optional<Exchange> HttpServer::next() {
  std::unique_lock lock(queue_mutex_);
  loop_in_next_ = true;
  bool leading = false;
  while (queue_.empty()) {
    if (!leading && leader_ == Leader::None && !shutting_down_) {
      leader_ = Leader::Loop;
      leading = true;
    }
    if (!leading) {
      // The component's thread runs the event loop and wakes this one when it queues.
      queue_ready_.wait(lock);
      continue;
    }
    lock.unlock();
    const bool ran = io_.run_one() > 0;
    lock.lock();
    if (!ran) {
      // Out of work: the component is shutting down, and only a stop marker can still come.
      leader_ = Leader::None;
      leading = false;
      shutting_down_ = true;
      component_wake_.notify_one();
    }
  }
  if (leading) {
    // The component's thread takes the event loop over should this request take long.
    leader_ = Leader::None;
    if (component_asleep_) component_wake_.notify_one();
  }
  auto connection = std::move(queue_.front());
  queue_.pop_front();
  loop_in_next_ = false;
  loop_left_at_ = std::chrono::steady_clock::now();
  ++taken_;
  lock.unlock();
  if (!connection) return std::nullopt;
  return Exchange(std::move(connection), *this);
}

void HttpServer::run_component() {
  std::unique_lock lock(queue_mutex_);
  std::uint64_t seen = taken_;
  int quiet_looks = 0;
  for (;;) {
    const bool loop_away = !loop_in_next_ && std::chrono::steady_clock::now() - loop_left_at_ >= TAKEOVER_INTERVAL;
    if (leader_ == Leader::None && (loop_away || shutting_down_)) {
      leader_ = Leader::Component;
      for (;;) {
        lock.unlock();
        const bool ran = io_.run_one() > 0;
        lock.lock();
        if (!ran) return;  // out of work: the component is being destroyed
        // A request queued for a waiting loop wakes its thread anyway: it takes the event
        // loop back once it finds the queue empty.
        if (loop_in_next_ && !queue_.empty() && !shutting_down_) break;
      }
      leader_ = Leader::None;
      seen = taken_;
      quiet_looks = 0;
      continue;
    }
    if (taken_ != seen) {
      seen = taken_;
      quiet_looks = 0;
    } else if (leader_ == Leader::Loop && !shutting_down_) {
      ++quiet_looks;
    }
    if (quiet_looks >= IDLE_LOOKS) {
      // The loop's thread runs the event loop and nothing is coming in: it wakes this thread
      // when it next leaves the event loop for a request.
      component_asleep_ = true;
      component_wake_.wait(lock);
      component_asleep_ = false;
      quiet_looks = 0;
      seen = taken_;
    } else {
      component_wake_.wait_for(lock, TAKEOVER_INTERVAL);
    }
  }
}

void HttpServer::stop() {
  {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(nullptr);
  }
  queue_ready_.notify_one();
  // The loop's thread may be waiting inside the event loop: give it an event to return on.
  boost::asio::post(io_, [] {});
}

std::size_t HttpServer::queued() {
  std::lock_guard lock(queue_mutex_);
  return queue_.size();
}

bool HttpServer::wait_for_sends(std::chrono::milliseconds limit) {
  std::unique_lock lock(sends_mutex_);
  return sends_done_.wait_for(lock, limit, [this] { return sends_in_flight_ == 0; });
}

void HttpServer::hand_over(std::shared_ptr<Connection> connection, std::optional<Response> response) {
  if (!response) {
    boost::asio::post(io_, [connection = std::move(connection)] { connection->close(); });
    return;
  }
  {
    std::lock_guard lock(sends_mutex_);
    ++sends_in_flight_;
  }
  // With no other request waiting, the loop writes what the socket takes at once and leaves
  // only the rest to the event loop. Under load the event loop writes, in batches, and the
  // loop goes straight to the next request.
  bool others_waiting = false;
  {
    std::lock_guard lock(queue_mutex_);
    others_waiting = !queue_.empty();
  }
  if (!others_waiting) return start_response(std::move(connection), std::move(*response), false);
  boost::asio::post(io_, [this, connection = std::move(connection), response = std::move(response)]() mutable {
    start_response(std::move(connection), std::move(*response), true);
  });
}

void HttpServer::start_response(std::shared_ptr<Connection> connection, Response response, bool on_component) {
  std::uint64_t step = 0;
  switch (connection->start_response(std::move(response), step)) {
    case Connection::Handoff::Done:
      return;
    case Connection::Handoff::NotWaiting:
      return response_done({});
    case Connection::Handoff::Continue:
      if (on_component) return connection->carry_on(step);
      boost::asio::post(io_, [connection = std::move(connection), step] { connection->carry_on(step); });
      return;
  }
}

bool HttpServer::reads_body(const Request& request) const { return !hooks_.reads_body || hooks_.reads_body(request); }

void HttpServer::queue(std::shared_ptr<Connection> connection) {
  {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(connection));
  }
  queue_ready_.notify_one();
}

void HttpServer::response_done(const std::error_code& error) {
  if (error && hooks_.send_failed) hooks_.send_failed(error);
  {
    std::lock_guard lock(sends_mutex_);
    --sends_in_flight_;
  }
  sends_done_.notify_all();
}

void HttpServer::closed(Connection& connection) {
  connections_.erase(&connection);
  if (accept_paused_ && !closing_) {
    accept_paused_ = false;
    accept_next();
  }
}

void HttpServer::accept_next() {
  if (closing_) return;
  // At the cap a new connection can only be taken in when a waiting one can make room for it.
  if (connections_.size() >= connection_cap_ &&
      std::none_of(connections_.begin(), connections_.end(),
                   [](auto* open) { return open->waiting_since().has_value(); })) {
    accept_paused_ = true;
    return;
  }
  acceptor_.async_accept([this](const boost::system::error_code& error, tcp::socket socket) {
    if (error == boost::asio::error::operation_aborted || closing_) return;
    if (error) {
      // Out of descriptors: make room if an idle connection can give one up, else wait a
      // moment rather than spin on a listener that stays readable.
      if (out_of_descriptors(error) && !close_longest_waiting()) {
        accept_retry_timer_.expires_after(ACCEPT_RETRY_DELAY);
        accept_retry_timer_.async_wait([this](const boost::system::error_code& wait_error) {
          if (!wait_error) accept_next();
        });
        return;
      }
      return accept_next();
    }
    boost::system::error_code ignored;
    socket.non_blocking(true, ignored);
    socket.set_option(tcp::no_delay(true), ignored);
    auto connection = std::make_shared<Connection>(static_cast<ConnectionOwner&>(*this), std::move(socket));
    connections_.insert(connection.get());
    connection->start();
    if (connections_.size() > connection_cap_) close_longest_waiting();
    accept_next();
  });
}

bool HttpServer::close_longest_waiting() {
  Connection* oldest = nullptr;
  Connection::Clock::time_point oldest_since{};
  for (auto* connection : connections_) {
    const auto since = connection->waiting_since();
    if (since && (!oldest || *since < oldest_since)) {
      oldest = connection;
      oldest_since = *since;
    }
  }
  if (!oldest) return false;
  oldest->close();
  return true;
}

void HttpServer::sweep() {
  const auto now = Connection::Clock::now();
  // Acting on a deadline may close a connection, which unregisters it: walk a copy.
  const std::vector<Connection*> open(connections_.begin(), connections_.end());
  for (auto* connection : open) {
    if (connections_.contains(connection)) connection->expire_if_due(now);
  }
  // Accepting paused because every connection was busy with a request; one of them may be
  // waiting for its next head again by now, and so able to make room.
  if (accept_paused_) {
    accept_paused_ = false;
    accept_next();
  }
  sweep_timer_.expires_after(sweep_interval(options_));
  sweep_timer_.async_wait([this](const boost::system::error_code& error) {
    if (!error && !closing_) sweep();
  });
}

}  // namespace stowlet::http
