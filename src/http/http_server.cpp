#include "http/http_server.hpp"

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <exception>
#include <vector>

#include <boost/asio/post.hpp>

#include "http/internal/connection.hpp"

namespace stowlet::http {
namespace {

using boost::asio::ip::tcp;

std::chrono::milliseconds sweep_interval(const Options& options) {
  const auto shortest =
      std::min({options.head_timeout, options.keep_alive_timeout, options.stall_timeout, options.linger_timeout});
  return std::clamp(shortest / SWEEP_FRACTION, MIN_SWEEP_INTERVAL, MAX_SWEEP_INTERVAL);
}

// Connections acted on in one turn of the event loop once their deadlines have passed. A sweep
// finds due together whatever fell due since the last one, which under a flood of bodies that
// comes back after every refusal is a crowd: refused together, they would answer and drain
// their bodies together, and every other connection would wait behind all of them at each turn.
// So the batches are spread over the time to the next sweep.
constexpr std::size_t EXPIRY_BATCH = 8;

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

// sendfile(2) has no MSG_NOSIGNAL: so that a write to a closed connection fails with EPIPE
// instead of ending the process, SIGPIPE is ignored process-wide, unless the process has a
// handler of its own for it.
void ignore_sigpipe() {
  struct sigaction current {};
  if (::sigaction(SIGPIPE, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace

HttpServer::HttpServer(Token, const Options& options, Hooks hooks)
    : work_guard_(io_.get_executor()),
      acceptor_(io_),
      sweep_timer_(io_),
      expiry_timer_(io_),
      accept_retry_timer_(io_),
      options_(options),
      hooks_(std::move(hooks)),
      connection_cap_(std::max<std::size_t>(1, std::min(options.max_connections, descriptor_budget()))),
      workers_count_(std::max<std::size_t>(options.request_workers, 1)),
      workers_(workers_count_) {}

std::expected<std::unique_ptr<HttpServer>, BindError> HttpServer::bind(const std::string& address, std::uint16_t port,
                                                                       const Options& options, Hooks hooks) {
  // Asio would hand an empty host to getaddrinfo(3) as none at all, which means the loopback
  // addresses; an empty name names nothing.
  if (address.empty()) {
    return std::unexpected(
        BindError(BindError::Step::Resolve, boost::system::error_code(boost::asio::error::host_not_found), address));
  }
  boost::asio::io_context resolver_context;
  tcp::resolver resolver(resolver_context);
  boost::system::error_code error;
  const auto results = resolver.resolve(address, std::to_string(port), tcp::resolver::numeric_service, error);
  if (error) return std::unexpected(BindError(BindError::Step::Resolve, error, address));
  if (results.empty()) return std::unexpected(BindError(BindError::Step::NoAddress, {}, address));

  // The first address that can be bound wins; the last failure is the one reported.
  std::error_code last_error;
  for (const auto& entry : results) {
    const auto endpoint = entry.endpoint();
    tcp::acceptor probe(resolver_context, endpoint.protocol());
    probe.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) probe.bind(endpoint, error);
    if (!error) probe.listen(tcp::socket::max_listen_connections, error);
    tcp::endpoint bound;
    if (!error) bound = probe.local_endpoint(error);
    if (error) {
      last_error = error;
      continue;
    }
    auto server = std::make_unique<HttpServer>(Token{}, options, std::move(hooks));
    server->acceptor_.assign(endpoint.protocol(), probe.release(error), error);
    if (error) return std::unexpected(BindError(BindError::Step::Listen, error, address));
    server->acceptor_.non_blocking(true, error);
    server->local_endpoint_ = bound;
    ignore_sigpipe();
    server->accept_next();
    server->sweep();
    return server;
  }
  return std::unexpected(BindError(BindError::Step::Listen, last_error, address));
}

HttpServer::~HttpServer() = default;

void HttpServer::run() { io_.run(); }

void HttpServer::stop() {
  boost::asio::post(io_, [this] { begin_stop(); });
}

void HttpServer::begin_stop() {
  if (stopping_) return;
  stopping_ = true;
  // Clients that connected before the stop have sent their requests: take them in.
  for (;;) {
    boost::system::error_code error;
    tcp::socket socket(io_);
    acceptor_.accept(socket, error);
    if (error) break;
    add_connection(std::move(socket));
  }
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  accept_retry_timer_.cancel();
  // Work that has not started is not waited for: its clients may send it again.
  auto waiting = std::move(waiting_work_);
  waiting_work_.clear();
  for (auto& [connection, work] : waiting) refuse(connection, Unavailable::Stopping);
  // Answering or closing a connection unregisters it: walk a copy.
  const std::vector<Connection*> open(connections_.begin(), connections_.end());
  for (auto* connection : open) {
    if (connections_.contains(connection)) connection->stop_reading();
  }
  finish_if_done();
}

void HttpServer::finish_if_done() {
  if (!stopping_ || !connections_.empty() || running_work_ > 0) return;
  sweep_timer_.cancel();
  expiry_timer_.cancel();
  io_.stop();
}

bool HttpServer::reads_body(const Request& request) const { return !hooks_.reads_body || hooks_.reads_body(request); }

std::size_t HttpServer::body_limit(const Request& request) const {
  return hooks_.body_limit ? hooks_.body_limit(request) : options_.body_limit;
}

void HttpServer::dispatch(std::shared_ptr<Connection> connection) {
  Answer answer;
  try {
    answer = hooks_.dispatch(connection->request());
  } catch (...) {
    answer = failed_handler(connection->request(), std::current_exception());
  }
  // Work does not use the request, so the body is done with: what waits for a worker holds
  // only what its work took from it.
  connection->release_body();
  if (auto* response = std::get_if<Response>(&answer)) return respond(connection, std::move(*response));
  auto& work = std::get<Work>(answer);
  if (running_work_ < workers_count_) return start_work(std::move(connection), std::move(work));
  if (waiting_work_.size() >= options_.max_waiting_work) return refuse(std::move(connection), Unavailable::QueueFull);
  waiting_work_.emplace_back(std::move(connection), std::move(work));
}

void HttpServer::refuse(std::shared_ptr<Connection> connection, Unavailable reason) {
  Response response;
  if (hooks_.unavailable) {
    response = hooks_.unavailable(connection->request(), reason);
  } else {
    response.status = 503;
    response.add_header("Retry-After", std::to_string(RETRY_AFTER.count()));
  }
  respond(connection, std::move(response));
}

void HttpServer::start_work(std::shared_ptr<Connection> connection, Work work) {
  ++running_work_;
  boost::asio::post(workers_, [this, connection = std::move(connection), work = std::move(work)]() mutable {
    run_work(std::move(connection), std::move(work));
  });
}

void HttpServer::run_work(std::shared_ptr<Connection> connection, Work work) {
  // On a request worker.
  Response response;
  std::exception_ptr thrown;
  try {
    response = work();
  } catch (...) {
    thrown = std::current_exception();
  }
  work = nullptr;
  boost::asio::post(io_, [this, connection = std::move(connection), response = std::move(response), thrown]() mutable {
    if (thrown) response = failed_handler(connection->request(), thrown);
    work_done(connection, std::move(response));
  });
}

Response HttpServer::failed_handler(const Request& request, const std::exception_ptr& thrown) {
  // Handlers report their failures as responses; whatever escapes one is still answered, and
  // reported.
  std::string what = "an exception of unknown type";
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& exception) {
    what = exception.what();
  } catch (...) {
  }
  if (hooks_.handler_failed) hooks_.handler_failed(request, what);
  Response response;
  response.status = 500;
  return response;
}

void HttpServer::work_done(const std::shared_ptr<Connection>& connection, Response response) {
  --running_work_;
  respond(connection, std::move(response));
  if (!waiting_work_.empty()) {
    auto [next, work] = std::move(waiting_work_.front());
    waiting_work_.pop_front();
    start_work(std::move(next), std::move(work));
  }
  finish_if_done();
}

bool HttpServer::reserve_body(const std::shared_ptr<Connection>& connection, std::size_t bytes) {
  // A body that fits goes ahead of larger ones waiting for more room than there is.
  if (bytes <= options_.body_budget - body_bytes_reserved_) {
    body_bytes_reserved_ += bytes;
    return true;
  }
  budget_places_[connection.get()] = budget_waiters_.emplace(budget_waiters_.end(), connection, bytes);
  return false;
}

void HttpServer::release_body(Connection& connection, std::size_t bytes) {
  // Keeps the connection alive until it is out of line: its place may hold its last owner.
  std::shared_ptr<Connection> leaving;
  if (const auto place = budget_places_.find(&connection); place != budget_places_.end()) {
    leaving = std::move(place->second->first);
    budget_waiters_.erase(place->second);
    budget_places_.erase(place);
  }
  // Leaving the line frees nothing that another waiter could use.
  if (bytes == 0) return;
  body_bytes_reserved_ -= bytes;
  grant_waiting_bodies();
}

void HttpServer::grant_waiting_bodies() {
  // Each in the order of arrival that fits now; a large body does not hold up a small one
  // behind it. The walk ends where the budget is used up.
  std::vector<std::shared_ptr<Connection>> granted;
  for (auto waiter = budget_waiters_.begin();
       waiter != budget_waiters_.end() && body_bytes_reserved_ < options_.body_budget;) {
    if (waiter->second > options_.body_budget - body_bytes_reserved_) {
      ++waiter;
      continue;
    }
    body_bytes_reserved_ += waiter->second;
    budget_places_.erase(waiter->first.get());
    granted.push_back(std::move(waiter->first));
    waiter = budget_waiters_.erase(waiter);
  }
  for (const auto& connection : granted) connection->budget_granted();
}

void HttpServer::respond(const std::shared_ptr<Connection>& connection, Response response) {
  if (hooks_.responding) hooks_.responding(connection->request(), response);
  connection->respond(std::move(response));
}

void HttpServer::response_done(const std::error_code& error) {
  if (error && hooks_.send_failed) hooks_.send_failed(error);
}

void HttpServer::closed(Connection& connection) {
  connections_.erase(&connection);
  if (stopping_) return finish_if_done();
  if (accept_paused_) {
    accept_paused_ = false;
    accept_next();
  }
}

void HttpServer::add_connection(tcp::socket socket) {
  boost::system::error_code ignored;
  socket.non_blocking(true, ignored);
  socket.set_option(tcp::no_delay(true), ignored);
  auto connection = std::make_shared<Connection>(static_cast<ConnectionOwner&>(*this), std::move(socket));
  connections_.insert(connection.get());
  connection->start();
  if (connections_.size() > connection_cap_) make_room();
}

void HttpServer::accept_next() {
  if (stopping_) return;
  // At the cap a new connection can only be taken in when another can make room for it.
  if (connections_.size() >= connection_cap_ && std::none_of(connections_.begin(), connections_.end(), [](auto* open) {
        return open->makes_room().has_value();
      })) {
    accept_paused_ = true;
    return;
  }
  acceptor_.async_accept([this](const boost::system::error_code& error, tcp::socket socket) {
    if (error == boost::asio::error::operation_aborted || stopping_) return;
    if (error) {
      // Out of descriptors: make room if an idle connection can give one up, else wait a
      // moment rather than spin on a listener that stays readable.
      if (out_of_descriptors(error) && !make_room()) {
        accept_retry_timer_.expires_after(ACCEPT_RETRY_DELAY);
        accept_retry_timer_.async_wait([this](const boost::system::error_code& wait_error) {
          if (!wait_error) accept_next();
        });
        return;
      }
      return accept_next();
    }
    add_connection(std::move(socket));
    accept_next();
  });
}

bool HttpServer::make_room() {
  // The connection that has lingered longest goes first: its answer is out. Then the one that
  // has waited longest for a request head.
  Connection* chosen = nullptr;
  Connection::Room chosen_room{};
  for (auto* connection : connections_) {
    const auto room = connection->makes_room();
    if (room && (!chosen || *room < chosen_room)) {
      chosen = connection;
      chosen_room = *room;
    }
  }
  if (!chosen) return false;
  chosen->close();
  return true;
}

void HttpServer::sweep() {
  const auto now = options_.now();
  // What a sweep finds due is acted on a batch at a time, spread over the time to the next
  // sweep; what the last one found and is not done with is due still, and found again.
  expiry_timer_.cancel();
  due_.clear();
  for (auto* connection : connections_) {
    if (connection->due(now)) due_.push_back(connection->shared_from_this());
  }
  if (!due_.empty()) expire_due();
  // Accepting paused because every connection was busy with a request; one of them may be
  // waiting for its next head again by now, and so able to make room.
  if (accept_paused_ && !stopping_) {
    accept_paused_ = false;
    accept_next();
  }
  sweep_timer_.expires_after(sweep_interval(options_));
  sweep_timer_.async_wait([this](const boost::system::error_code& error) {
    if (!error) sweep();
  });
}

void HttpServer::expire_due() {
  const auto now = options_.now();
  const std::size_t count = std::min(due_.size(), EXPIRY_BATCH);
  // A connection closed meanwhile finds its deadline gone.
  for (std::size_t i = 0; i < count; ++i) due_[i]->expire_if_due(now);
  due_.erase(due_.begin(), due_.begin() + static_cast<std::ptrdiff_t>(count));
  if (due_.empty()) return;
  const auto batches = (due_.size() + EXPIRY_BATCH - 1) / EXPIRY_BATCH;
  expiry_timer_.expires_after(sweep_interval(options_) / (batches + 1));
  expiry_timer_.async_wait([this](const boost::system::error_code& error) {
    if (!error) expire_due();
  });
}

}  // namespace stowlet::http
