/*
 * Runs a small scripted web server on a loopback address, over plain TCP or TLS, for testing HTTP
 * clients. A Reply is a list of steps built in advance; an accepting thread gives each connection
 * its own thread, which reads one request head, records it, asks the handler for a Reply and plays
 * its steps. Each connection serves one request and is then closed. One mutex guards the recorded
 * requests, the connection list and the stop flag, and a condition variable announces changes to
 * waiting tests and pausing replies. RefusingPort supplies the opposite case, an address where
 * nothing listens.
 */
#include "support/page_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace stowlet::test {
namespace {

// Checked before each read of up to 4096 bytes, so a head can end up slightly longer than this.
constexpr std::size_t MAX_REQUEST_HEAD = 64 * 1024;
constexpr std::chrono::seconds REQUEST_HEAD_TIMEOUT{5};
// Applied to receives in whole seconds; a fraction of a second would be dropped by the division in
// accept_loop().
constexpr int IO_TIMEOUT_MS = 5000;

std::string lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

// Writing to a connection the client has already closed must fail with EPIPE rather than end
// the test process; TLS writes go through write(2), which has no MSG_NOSIGNAL.
void ignore_sigpipe() {
  // The signal disposition belongs to the whole process, so setting it once serves all servers in
  // it.
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &action, nullptr);
  });
}

// Takes the errors off OpenSSL's queue for this thread while joining them, so a second call
// returns an empty text unless something new has failed.
std::string openssl_errors() {
  std::string text;
  while (const unsigned long code = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    if (!text.empty()) text += "; ";
    text += buffer;
  }
  return text;
}

ReceivedRequest parse_head(std::string raw) {
  ReceivedRequest request;
  // The bytes are moved in before parsing, because the views below point into request.raw; it must
  // not change until the loop is done.
  request.raw = std::move(raw);
  std::string_view rest = request.raw;
  bool first = true;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    if (end == std::string_view::npos) end = rest.size();
    std::string_view line = rest.substr(0, end);
    // The last line may lack a line feed; then end + 1 is past the text and has to be limited.
    rest.remove_prefix(std::min(rest.size(), end + 1));
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) break;
    if (first) {
      first = false;
      const auto space = line.find(' ');
      request.method = std::string(line.substr(0, space));
      if (space != std::string_view::npos) {
        std::string_view target = line.substr(space + 1);
        // Cuts at the last space, so a target with a space in it survives: "GET /a b HTTP/1.1"
        // gives "/a b". Without a version there is no further space and the whole rest is the
        // target.
        target = target.substr(0, target.rfind(' '));
        request.target = std::string(target);
      }
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return request;
}

}  // namespace

// ---- Reply ----------------------------------------------------------------------------------

Reply Reply::response(int status, std::string_view reason,
                      const std::vector<std::pair<std::string, std::string>>& headers, std::string_view body) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  bool has_length = false;
  for (const auto& [name, value] : headers) {
    head += name + ": " + value + "\r\n";
    // Framing headers given by the caller are sent as they are, even when they disagree with the
    // body, which lets a test produce a wrong length.
    if (lower(name) == "content-length" || lower(name) == "transfer-encoding") has_length = true;
  }
  if (!has_length) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  head += "\r\n";
  head += body;
  return raw(std::move(head));
}

Reply Reply::html(std::string_view body, std::string_view content_type) {
  return response(200, "OK", {{"Content-Type", std::string(content_type)}}, body);
}

Reply Reply::redirect(int status, std::optional<std::string_view> location) {
  std::vector<std::pair<std::string, std::string>> headers;
  if (location) headers.emplace_back("Location", std::string(*location));
  return response(status, "Redirect", headers);
}

Reply Reply::raw(std::string bytes) {
  Reply reply;
  reply.send(std::move(bytes));
  return reply;
}

Reply Reply::never_answer() {
  Reply reply;
  reply.hold();
  return reply;
}

Reply& Reply::send(std::string bytes) { return send_repeated(std::move(bytes), 1); }

// Stores the block once together with its count, so a very large body costs the memory of one
// block.
Reply& Reply::send_repeated(std::string block, std::uint64_t count) {
  Step step;
  step.kind = Step::Kind::Send;
  step.bytes = std::move(block);
  step.repeat = count;
  steps_.push_back(std::move(step));
  return *this;
}

Reply& Reply::send_slowly(std::string_view bytes, std::size_t piece, std::chrono::milliseconds gap) {
  // A piece of zero would keep the loop below from advancing.
  piece = std::max<std::size_t>(piece, 1);
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    // Pauses fall only between pieces: 10 bytes in pieces of 4 become 4, pause, 4, pause, 2.
    if (at > 0) pause(gap);
    send(std::string(bytes.substr(at, piece)));
  }
  return *this;
}

Reply& Reply::pause(std::chrono::milliseconds duration) {
  Step step;
  step.kind = Step::Kind::Pause;
  step.duration = duration;
  steps_.push_back(std::move(step));
  return *this;
}

// Ends the script: serve() runs no step that follows a hold, and the same goes for a reset.
Reply& Reply::hold() {
  Step step;
  step.kind = Step::Kind::Hold;
  steps_.push_back(std::move(step));
  return *this;
}

Reply& Reply::reset() {
  Step step;
  step.kind = Step::Kind::Reset;
  steps_.push_back(std::move(step));
  return *this;
}

std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
  const std::string wanted = lower(name);
  for (const auto& [field, value] : headers) {
    if (lower(field) == wanted) return value;
  }
  return std::nullopt;
}

// ---- PageServer -----------------------------------------------------------------------------

struct PageServer::Connection {
  base::UniqueFd fd;
  // Null for plain connections and again after a failed handshake; read() and write() choose their
  // path by it.
  SSL* ssl = nullptr;
  // Tells the destructor that the descriptor is gone and must not be shut down.
  bool closed = false;  // guarded by the server's mutex
  std::thread thread;

  ~Connection() {
    // The descriptor is not closed here: SSL_set_fd() leaves it with its owner.
    if (ssl != nullptr) SSL_free(ssl);
  }

  static constexpr ssize_t TIMED_OUT = -2;

  // Bytes read, 0 at the end of the stream, -1 on a failure, TIMED_OUT when nothing came
  // within the socket's receive time-out.
  ssize_t read(char* buffer, std::size_t size) const {
    if (ssl != nullptr) {
      // SSL_read() may fail without setting errno, and an old EAGAIN would then pass for a
      // time-out.
      errno = 0;
      // OpenSSL takes the size as an int, so larger ones are capped and the caller simply reads
      // again.
      const int got = SSL_read(ssl, buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
      if (got > 0) return got;
      const int error = SSL_get_error(ssl, got);
      if (error == SSL_ERROR_ZERO_RETURN) return 0;
      if (error == SSL_ERROR_WANT_READ || (error == SSL_ERROR_SYSCALL && errno == EAGAIN)) {
        // The error queue outlives the call, and entries left in it could make a later
        // SSL_get_error() report the wrong cause.
        ERR_clear_error();
        return TIMED_OUT;
      }
      ERR_clear_error();
      return -1;
    }
    for (;;) {
      const ssize_t got = ::recv(fd.get(), buffer, size, 0);
      if (got >= 0) return got;
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? TIMED_OUT : -1;
    }
  }

  // True only when all bytes were handed over; a false result leaves open how many were.
  bool write(std::string_view bytes) const {
    while (!bytes.empty()) {
      ssize_t sent;
      if (ssl != nullptr) {
        const int n = SSL_write(ssl, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 30)));
        sent = n > 0 ? n : -1;
      } else {
        sent = ::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
      }
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }
};

// Wraps the fixed reply in a handler that returns a copy for every request.
PageServer::PageServer(Reply reply, Options options)
    : PageServer([reply = std::move(reply)](const ReceivedRequest&) { return reply; }, std::move(options)) {}

// Throws when any part of the setup fails. The accepting thread starts last, when all it uses is
// in place, so no failure before that leaves a thread running.
PageServer::PageServer(Handler handler, Options options) : handler_(std::move(handler)), options_(std::move(options)) {
  ignore_sigpipe();
  if (options_.tls) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr) throw std::runtime_error("SSL_CTX_new failed: " + openssl_errors());
    // Ownership is taken before the identity is loaded, so the context is freed if loading throws.
    tls_context_ = std::shared_ptr<void>(context, [](void* pointer) { SSL_CTX_free(static_cast<SSL_CTX*>(pointer)); });
    if (SSL_CTX_use_certificate_chain_file(context, options_.tls->cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, options_.tls->key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
      throw std::runtime_error("cannot load the TLS identity: " + openssl_errors());
    }
  }

  const int family = options_.ipv6 ? AF_INET6 : AF_INET;
  listener_.reset(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener_) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  // Address reuse lets a fixed port be bound again while connections of an earlier server linger
  // in TIME_WAIT.
  const int one = 1;
  ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_storage address{};
  socklen_t length;
  if (options_.ipv6) {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
    in6.sin6_family = AF_INET6;
    in6.sin6_addr = in6addr_loopback;
    // Port 0 asks the system for a free port, which getsockname() reads back below.
    in6.sin6_port = htons(options_.port.value_or(0));
    length = sizeof in6;
  } else {
    auto& in4 = reinterpret_cast<sockaddr_in&>(address);
    in4.sin_family = AF_INET;
    in4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    in4.sin_port = htons(options_.port.value_or(0));
    length = sizeof in4;
  }
  if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_.get(), 64) != 0) {
    throw std::runtime_error(std::string("bind/listen: ") + std::strerror(errno));
  }
  length = sizeof address;
  ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(options_.ipv6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                              : reinterpret_cast<sockaddr_in&>(address).sin_port);

  // The accepting thread polls without a time-out, so a byte in this pipe is what wakes it for the
  // shutdown.
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  wake_read_.reset(wake[0]);
  wake_write_.reset(wake[1]);
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The order matters: the stop flag is set first, then sleepers and the acceptor are woken, and the
// acceptor is joined before the connection list is walked. The mutex is released before joining,
// because each connection thread takes it to finish.
PageServer::~PageServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& connection : connections_) {
      // Shutting down wakes a thread blocked on the socket, while the descriptor stays open until
      // that thread closes it.
      if (!connection->closed) ::shutdown(connection->fd.get(), SHUT_RDWR);
    }
  }
  changed_.notify_all();
  const char byte = 0;
  [[maybe_unused]] const auto written = ::write(wake_write_.get(), &byte, 1);
  acceptor_.join();
  // No connection is added once stopping_ is set: the acceptor drops what it accepts then.
  for (auto& connection : connections_) {
    if (connection->thread.joinable()) connection->thread.join();
  }
}

std::string PageServer::url(std::string_view path) const {
  const char* scheme = options_.tls ? "https" : "http";
  const char* host = options_.ipv6 ? "[::1]" : "127.0.0.1";
  return std::string(scheme) + "://" + host + ":" + std::to_string(port_) + std::string(path);
}

std::vector<ReceivedRequest> PageServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Counts every connection taken on since the start, closed ones too, because entries stay in the
// list.
std::size_t PageServer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

// Counts from the start of the server, so it returns at once if enough requests came earlier.
// False means the time ran out.
bool PageServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void PageServer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    base::UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client) continue;
    const timeval timeout{IO_TIMEOUT_MS / 1000, 0};
    ::setsockopt(client.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    auto connection = std::make_unique<Connection>();
    connection->fd = std::move(client);
    // The list holds pointers, so its growth moves those and not the connection; the reference
    // stays good for the thread.
    Connection& ref = *connection;
    // Checking the flag and adding the connection under one lock means the destructor either shuts
    // this connection down or keeps it from being added.
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    connections_.push_back(std::move(connection));
    ref.thread = std::thread([this, &ref] { serve(ref); });
  }
}

// False means the server is stopping and the script should end. New requests signal the same
// condition, and the predicate makes the wait go on after those.
bool PageServer::wait_or_stop(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, duration, [this] { return stopping_; });
}

void PageServer::serve(Connection& connection) {
  bool reset = false;
  bool usable = true;
  if (tls_context_) {
    connection.ssl = SSL_new(static_cast<SSL_CTX*>(tls_context_.get()));
    SSL_set_fd(connection.ssl, connection.fd.get());
    // A client that refuses the certificate ends the handshake; nothing more to do then.
    usable = SSL_accept(connection.ssl) == 1;
    // Freed and cleared at once, so that SSL_shutdown() is not called further down after a failed
    // handshake.
    if (!usable) {
      ERR_clear_error();
      SSL_free(connection.ssl);
      connection.ssl = nullptr;
    }
  }

  std::string head;
  char buffer[4096];
  if (usable) {
    // Looked at between reads only, and one read can itself last as long as the receive time-out,
    // so the total may exceed this.
    const auto deadline = std::chrono::steady_clock::now() + REQUEST_HEAD_TIMEOUT;
    while (head.find("\r\n\r\n") == std::string::npos && head.find("\n\n") == std::string::npos &&
           head.size() < MAX_REQUEST_HEAD && std::chrono::steady_clock::now() < deadline) {
      const ssize_t got = connection.read(buffer, sizeof buffer);
      // A head cut short by a close or a time-out is still parsed and recorded if any bytes came.
      if (got <= 0) break;
      head.append(buffer, static_cast<std::size_t>(got));
    }
    // Anything after the empty line belongs to no head.
    const auto crlf = head.find("\r\n\r\n");
    const auto lf = head.find("\n\n");
    // Whichever empty line comes first ends the head. In "GET / HTTP/1.1\r\n\r\n\nx" the CR LF
    // pair is at 14 and the "\n\n" at 17; 16 < 17, so 18 bytes are kept.
    if (crlf != std::string::npos && (lf == std::string::npos || crlf + 2 < lf)) {
      head.resize(crlf + 4);
    } else if (lf != std::string::npos) {
      head.resize(lf + 2);
    }
    // A client that sent nothing (one that refused the TLS handshake late, say) made no
    // request: there is nothing to record or answer.
    if (head.empty()) usable = false;
  }

  if (usable) {
    ReceivedRequest request = parse_head(std::move(head));
    {
      std::lock_guard lock(mutex_);
      // Recorded before the reply is made, so a client that has its answer finds its request in
      // requests(), and a held reply does not delay wait_for_requests().
      requests_.push_back(request);
    }
    changed_.notify_all();

    // Runs on the connection's thread without the mutex. Handlers for several connections can
    // overlap and must guard any state they share.
    const Reply reply = handler_(request);
    for (const auto& step : reply.steps()) {
      bool go_on = true;
      switch (step.kind) {
        case Reply::Step::Kind::Send:
          for (std::uint64_t i = 0; i < step.repeat && go_on; ++i) go_on = connection.write(step.bytes);
          break;
        case Reply::Step::Kind::Pause: go_on = wait_or_stop(step.duration); break;
        case Reply::Step::Kind::Hold:
          // Ends when the client closes (0), on a failure, or when the destructor shuts the
          // socket down; a read time-out only means the client is still waiting.
          for (;;) {
            const ssize_t got = connection.read(buffer, sizeof buffer);
            // Whatever the client sends during a hold is read and dropped.
            if (got > 0) continue;
            if (got == Connection::TIMED_OUT) {
              std::lock_guard lock(mutex_);
              if (!stopping_) continue;
            }
            break;
          }
          go_on = false;
          break;
        case Reply::Step::Kind::Reset:
          reset = true;
          go_on = false;
          break;
      }
      if (!go_on) break;
    }
  }

  // Sends the TLS closing alert, which an intended reset must leave out.
  if (connection.ssl != nullptr && !reset) SSL_shutdown(connection.ssl);
  std::lock_guard lock(mutex_);
  if (reset) {
    // A linger time of zero turns the close below into a reset.
    const linger abortive{1, 0};
    ::setsockopt(connection.fd.get(), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  }
  // The flag and the close share one lock, so the destructor cannot shut down a descriptor number
  // that has since been given to something else.
  connection.closed = true;
  connection.fd.reset();
}

// Binds a port without listening on it. Connections are refused, and while the socket stays open
// the system does not hand the port to others.
RefusingPort::RefusingPort() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (!socket_ || ::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error(std::string("cannot bind a port: ") + std::strerror(errno));
  }
  port_ = ntohs(address.sin_port);
}

std::string RefusingPort::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

PageServer::Handler routes(std::map<std::string, Reply> table) {
  return [table = std::move(table)](const ReceivedRequest& request) {
    // Matches the target exactly, query included: an entry for "/a" does not answer "/a?x=1",
    // which gets the 404.
    const auto found = table.find(request.target);
    if (found != table.end()) return found->second;
    return Reply::response(404, "Not Found", {{"Content-Type", "text/plain"}}, "not found\n");
  };
}

}  // namespace stowlet::test
