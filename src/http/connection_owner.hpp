// What a connection reports to the component that owns it. Called by whichever thread runs the
// component's event loop (one at a time), except response_done (and the read of the next head
// that may follow it), which may come from the loop's thread when it sent the whole response
// itself right after handling the request.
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
  // Whether the handler of this complete head would read its body; only then is the body read
  // (and "100 Continue" sent) before the request is queued.
  [[nodiscard]] virtual bool reads_body(const Request& request) const = 0;
  // A request is complete (its body read when reads_body said so): queue it for the loop.
  virtual void queue(std::shared_ptr<Connection> connection) = 0;
  // A response handed over by the loop has gone out, or failed with `error`.
  virtual void response_done(const std::error_code& error) = 0;
  // The connection closed its socket; it will report nothing more.
  virtual void closed(Connection& connection) = 0;

 protected:
  ~ConnectionOwner() = default;
};

}  // namespace stowlet::http
