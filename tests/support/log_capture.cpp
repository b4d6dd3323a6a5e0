/*
 * Captures the process log in an anonymous memory file and reads it back for tests. The
 * constructor points the process-wide logger at the file, so two captures alive at once would
 * compete for it. text() reads the raw bytes, records() splits them into entries without
 * timestamps, and messages() shortens those entries further.
 */
#include "support/log_capture.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <stdexcept>

namespace stowlet::test {

LogCapture::LogCapture(std::string_view filter) : fd_(::memfd_create("log-capture", 0)) {
  if (!fd_) throw std::runtime_error("memfd_create failed");
  base::log::install(base::log::Filter::parse(filter, [](const std::string&) {}), fd_.get());
}

LogCapture::~LogCapture() {
  // The logger moves to standard error first; fd_ is closed only after this body, so the logger is
  // not left with a closed descriptor.
  base::log::install(base::log::Filter::parse("off", [](const std::string&) {}), 2);
}

std::string LogCapture::text() const {
  std::string out;
  char buffer[4096];
  off_t offset = 0;
  for (;;) {
    // pread() leaves the file position alone, which the logger shares for its writes.
    const ssize_t got = ::pread(fd_.get(), buffer, sizeof buffer, offset);
    if (got <= 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
    offset += got;
  }
  return out;
}

std::vector<std::string> LogCapture::records() const {
  // Lines look like "[2024-06-01T08:30:00Z INFO  target] message"; continuation lines start
  // with four spaces and belong to the record before them.
  std::vector<std::string> records;
  const std::string all = text();
  std::size_t start = 0;
  while (start < all.size()) {
    auto end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    const std::string line = all.substr(start, end - start);
    start = end + 1;
    if (line.starts_with("    ") && !records.empty()) {
      records.back() += "\n" + line.substr(4);
      continue;
    }
    const auto close = line.find("] ");
    // The prefix takes 22 characters: "[", a 20-character timestamp and a space.
    if (line.size() < 22 || close == std::string::npos) continue;
    std::string head = line.substr(22, close - 22);  // "LEVEL target", level padded
    std::string level = head.substr(0, 5);
    while (!level.empty() && level.back() == ' ') level.pop_back();
    // The level fills five columns and a space follows, so the target starts at 6.
    std::string target = head.size() > 6 ? head.substr(6) : "";
    records.push_back(level + " " + target + " " + line.substr(close + 2));
  }
  return records;
}

std::vector<std::string> LogCapture::messages() const {
  std::vector<std::string> messages;
  for (const auto& record : records()) {
    // The level is stripped of its padding, so the second space ends the target.
    const auto first = record.find(' ');
    const auto second = record.find(' ', first + 1);
    messages.push_back(record.substr(second + 1));
  }
  return messages;
}

}  // namespace stowlet::test
