// The error of every feed-store operation that touches the file or the random source: an I/O
// error, or an error of the Atom reader or writer. Callers show its text and never branch on it.
#pragma once

#include <string>
#include <system_error>
#include <utility>

namespace stowlet::feed {

class FeedError {
 public:
  enum class Kind { Io, Atom };
  static FeedError io(std::error_code error) { return FeedError(Kind::Io, error.message()); }
  // An I/O refusal of our own, for which the system has no error of its own.
  static FeedError io(std::string message) { return FeedError(Kind::Io, std::move(message)); }
  static FeedError atom(std::string message) { return FeedError(Kind::Atom, std::move(message)); }

  [[nodiscard]] Kind kind() const { return kind_; }
  // "I/O error: {error}" or "feed error: {error}".
  [[nodiscard]] std::string text() const {
    return (kind_ == Kind::Io ? "I/O error: " : "feed error: ") + message_;
  }

 private:
  FeedError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

}  // namespace stowlet::feed
