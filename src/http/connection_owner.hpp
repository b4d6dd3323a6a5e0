// What a connection reports to the component that owns it, and asks of it. All of it on the
// component's event loop.
#pragma once

#include <memory>
#include <system_error>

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
  // A request is complete (its body read when reads_body said so): have it answered. The
  // connection waits for Connection::respond.
  virtual void dispatch(std::shared_ptr<Connection> connection) = 0;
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
