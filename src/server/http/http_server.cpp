#include "server/http/http_server.hpp"

#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>

#include <boost/asio/post.hpp>

#include "server/http/connection.hpp"

namespace stowlet::server::http {
namespace {

using boost::asio::ip::tcp;

// After the process ran out of descriptors, accepting is tried again this much later.
constexpr std::chrono::milliseconds ACCEPT_RETRY_DELAY{50};

// How long the loop looks for a queued request before it sleeps.
constexpr std::chrono::microseconds QUEUE_SPIN{1000};

// How long the component's thread keeps polling for work after its last handler ran, before
// it sleeps in the reactor.
constexpr std::chrono::microseconds IO_SPIN{1000};

// Runs the component's handlers until the io_context stops. A thread woken from sleep takes a
// long while to run again on some systems (virtual machines above all), and this thread would
// otherwise sleep between almost any two requests; so after a burst of work it polls a little
// before it blocks.
void run_component(boost::asio::io_context& context) {
  using Clock = std::chrono::steady_clock;
  while (!context.stopped()) {
    auto last_work = Clock::now();
    while (Clock::now() - last_work < IO_SPIN) {
      if (context.poll() > 0) last_work = Clock::now();
      if (context.stopped()) return;
    }
    context.run_one();
  }
}

// Deadlines are checked on a sweep, a fraction of the shortest time-out apart.
std::chrono::milliseconds sweep_interval(const ServerOptions& options) {
  const auto shortest = std::min({options.head_timeout, options.keep_alive_timeout, options.stall_timeout,
                                  options.linger_timeout});
  return std::clamp(shortest / 4, std::chrono::milliseconds(5), std::chrono::milliseconds(500));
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

}  // namespace

// --- Exchange ---

Exchange::Exchange(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}

Exchange::~Exchange() {
  if (connection_) connection_->finish();
}

Request& Exchange::request() { return connection_->request(); }

std::expected<void, std::error_code> Exchange::send(Response& response) { return connection_->send(response); }

// --- HttpServer ---

HttpServer::HttpServer(Token, tcp::acceptor::protocol_type protocol, const ServerOptions& options)
    : work_(io_.get_executor()),
      acceptor_(io_, protocol),
      sweep_timer_(io_),
      accept_retry_timer_(io_),
      options_(options),
      connection_cap_(std::max<std::size_t>(1, std::min(options.max_connections, descriptor_budget()))) {}

std::expected<std::unique_ptr<HttpServer>, std::string> HttpServer::bind(const std::string& address,
                                                                         std::uint16_t port,
                                                                         const ServerOptions& options) {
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
    auto server = std::make_unique<HttpServer>(Token{}, endpoint.protocol(), options);
    auto& acceptor = server->acceptor_;
    acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(tcp::socket::max_listen_connections, error);
    if (!error) server->local_endpoint_ = acceptor.local_endpoint(error);
    if (error) {
      last_error = error.message();
      continue;
    }
    server->accept_next();
    server->sweep();
    server->thread_ = std::thread([context = &server->io_] { run_component(*context); });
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
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(queue_mutex_);
  queue_.clear();
}

std::optional<Exchange> HttpServer::next() {
  // Under steady load the next request arrives within microseconds; looking for it a little
  // while before sleeping saves the loop a wake-up, which costs far more, on most requests.
  const auto spin_end = std::chrono::steady_clock::now() + QUEUE_SPIN;
  while (queue_length_.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < spin_end) {
  }
  std::unique_lock lock(queue_mutex_);
  queue_ready_.wait(lock, [this] { return !queue_.empty(); });
  auto connection = std::move(queue_.front());
  queue_.pop_front();
  queue_length_.store(queue_.size(), std::memory_order_release);
  if (!connection) return std::nullopt;
  return Exchange(std::move(connection));
}

void HttpServer::stop() {
  {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(nullptr);
    queue_length_.store(queue_.size(), std::memory_order_release);
  }
  queue_ready_.notify_one();
}

std::size_t HttpServer::queued() {
  std::lock_guard lock(queue_mutex_);
  return queue_.size();
}

void HttpServer::enqueue(std::shared_ptr<Connection> connection) {
  {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(connection));
    queue_length_.store(queue_.size(), std::memory_order_release);
  }
  queue_ready_.notify_one();
}

void HttpServer::forget(Connection& connection) {
  connections_.erase(connection.registration);
  if (accept_paused_ && !closing_) {
    accept_paused_ = false;
    accept_next();
  }
}

void HttpServer::accept_next() {
  if (closing_) return;
  // At the cap a new connection can only be taken in when a waiting one can make room for it.
  if (connections_.size() >= connection_cap_ &&
      std::none_of(connections_.begin(), connections_.end(), [](auto* open) { return open->waiting_since().has_value(); })) {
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
    auto connection = std::make_shared<Connection>(*this, std::move(socket));
    connections_.push_front(connection.get());
    connection->registration = connections_.begin();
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
  for (auto it = connections_.begin(); it != connections_.end();) {
    auto* connection = *it++;  // closing erases the current element
    connection->close_if_expired(now);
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

}  // namespace stowlet::server::http
