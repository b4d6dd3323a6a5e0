// Why the component could not listen: the step that failed, its error code, and the address it
// was given. The text is what start-up shows after "Unable to start http server on ...".
#pragma once

#include <string>
#include <system_error>

namespace stowlet::http {

class BindError {
 public:
  enum class Step {
    Resolve,    // the name did not resolve (an empty name is one that is not found)
    NoAddress,  // it resolved to no address at all
    Listen,     // no address it resolved to could be bound and listened on: the last failure
  };

  BindError(Step step, std::error_code code, std::string address)
      : step_(step), code_(code), address_(std::move(address)) {}

  [[nodiscard]] Step step() const { return step_; }
  [[nodiscard]] std::error_code code() const { return code_; }
  [[nodiscard]] const std::string& address() const { return address_; }
  // The system's text for the code, or "no address found".
  [[nodiscard]] std::string text() const { return step_ == Step::NoAddress ? "no address found" : code_.message(); }

 private:
  Step step_;
  std::error_code code_;
  std::string address_;
};

}  // namespace stowlet::http
