// What a connection reports to the component that owns it, and asks of it. All of it on the
// component's event loop.
#pragma once

#include <cstddef>
#include <memory>
#include <system_error>

#include "http/answer.hpp"
#include "http/message.hpp"
#include "http/options.hpp"

namespace stowlet::http {

class Connection;

class ConnectionOwner {
 public:
  [[nodiscard]] virtual const Options& options() const = 0;
  // Whether the owner's handler of this complete head reads its body; only then is the body
  // read (and "100 Continue" sent) before dispatch.
  [[nodiscard]] virtual bool reads_body(const Request& request) const = 0;
  // The most the body of this complete head may hold (Options::body_limit unless the owner
  // says otherwise for its route).
  [[nodiscard]] virtual std::size_t body_limit(const Request& request) const = 0;
  // A request is complete (its body read when reads_body said so): have it answered. The
  // connection waits for Connection::respond.
  virtual void dispatch(std::shared_ptr<Connection> connection) = 0;
  // Answers the request with the owner's answer for `reason` instead of its handler. The connection waits
  // for Connection::respond.
  virtual void refuse(std::shared_ptr<Connection> connection, Unavailable reason) = 0;
  // Takes `bytes` of the body budget for the connection's body: true when they were free.
  // Otherwise the connection waits in line (kept alive there) and Connection::budget_granted is called once they
  // are taken for it, unless it gives up first with release_body(connection, 0).
  [[nodiscard]] virtual bool reserve_body(const std::shared_ptr<Connection>& connection, std::size_t bytes) = 0;
  // Gives back `bytes` of the budget, and the connection's place in line if it has one.
  virtual void release_body(Connection& connection, std::size_t bytes) = 0;
  // A response has gone out, or failed with `error`.
  virtual void response_done(const std::error_code& error) = 0;
  // The connection closed its socket; it will report nothing more.
  virtual void closed(Connection& connection) = 0;
  // Whether the component is stopping: a connection then answers only the requests it has
  // already received, and closes.
  [[nodiscard]] virtual bool stopping() const = 0;

 protected:
  ~ConnectionOwner() = default;
};

}  // namespace stowlet::http
