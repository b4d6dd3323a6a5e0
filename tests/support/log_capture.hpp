// Installs the process logger with a given filter text, writing into a temporary file, for
// the lifetime of the object; text() returns every line written so far. Restores an "off"
// logger when destroyed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/log.hpp"
#include "base/unique_fd.hpp"

namespace stowlet::test {

class LogCapture {
 public:
  explicit LogCapture(std::string_view filter = "trace");
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  [[nodiscard]] std::string text() const;
  // The messages of the lines written, without the "[timestamp LEVEL target] " prefix.
  [[nodiscard]] std::vector<std::string> messages() const;
  // The lines as "LEVEL target message", without the timestamp, for exact comparisons.
  [[nodiscard]] std::vector<std::string> records() const;

 private:
  base::UniqueFd fd_;
};

}  // namespace stowlet::test
