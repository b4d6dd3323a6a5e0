// The error of a feed-store operation: the step that failed and its cause, either an error code
// (the system's, or one of FeedErrc) or the Atom reader's message. The text is built from the
// two; callers show it and never branch on the error.
#pragma once

#include <cassert>
#include <cerrno>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

namespace stowlet::feed {

// Causes of the store's own, for which the system has no error code.
enum class FeedErrc { NotARegularFile = 1 };

[[nodiscard]] const std::error_category& feed_category();
[[nodiscard]] inline std::error_code make_error_code(FeedErrc error) {
  return {static_cast<int>(error), feed_category()};
}

class FeedError {
 public:
  enum class Operation {
    Random,  // drawing the random part of a tag URI
    Open,    // opening a file, and checking what was opened
    Size,    // the feed file, or a document to save, is larger than MAX_FEED_SIZE
    Read,    // read(2) of the feed file
    Parse,   // the Atom reader refused the bytes
    Write,   // write(2) of the document's full buffer loads to the temporary file
    Flush,   // write(2) of what is left in the buffer after the document
    Date,    // dating the temporary file after the file it replaces
    Sync,    // fsync(2) of the temporary file or of the directory
    Rename,  // rename(2) of the temporary file over the feed file
  };
  // Io when the cause is an error code, Atom when it is the reader's message.
  enum class Kind { Io, Atom };

  // `operation` failed with `cause`; any operation but Parse.
  [[nodiscard]] static FeedError io(Operation operation, std::error_code cause) {
    assert(operation != Operation::Parse);
    return FeedError(operation, cause, {});
  }
  // `operation` failed with the system call's errno, read now.
  [[nodiscard]] static FeedError last_system_error(Operation operation) {
    return io(operation, std::error_code(errno, std::system_category()));
  }
  // The Atom reader's message for bytes it does not take as a feed.
  [[nodiscard]] static FeedError parse(std::string message) {
    return FeedError(Operation::Parse, {}, std::move(message));
  }

  [[nodiscard]] Operation operation() const { return operation_; }
  [[nodiscard]] Kind kind() const { return operation_ == Operation::Parse ? Kind::Atom : Kind::Io; }
  // The error code; empty for a reader's message.
  [[nodiscard]] std::error_code code() const { return code_; }

  // "feed error: {message}" for the reader's message, "I/O error: {error}" for an error code.
  // Reading and writing the document are the reader's and the writer's steps, and keep their
  // forms: a failing read is "feed error: I/O error: {error}", as the reader shows a source
  // that fails, and a failing write of a full buffer load is "feed error: {error}", the
  // writer's text for the I/O error; only the flush of the rest is "I/O error: {error}".
  [[nodiscard]] std::string text() const {
    if (operation_ == Operation::Parse) return "feed error: " + message_;
    if (operation_ == Operation::Read) return "feed error: I/O error: " + code_.message();
    if (operation_ == Operation::Write) return "feed error: " + code_.message();
    return "I/O error: " + code_.message();
  }

 private:
  FeedError(Operation operation, std::error_code code, std::string message)
      : operation_(operation), code_(code), message_(std::move(message)) {}

  Operation operation_;
  std::error_code code_;
  std::string message_;
};

}  // namespace stowlet::feed

template <>
struct std::is_error_code_enum<stowlet::feed::FeedErrc> : std::true_type {};
