// The progress of an import's page fetches on standard error: on a terminal one line, written
// over as the fetches go (done/total, rate, time left, failures so far); elsewhere (a log, a
// pipe) a line of its own every PROGRESS_EVERY links, so that a log grows by little.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace stowlet::main {

// Without a terminal, a line per this many links done (and one at the end).
inline constexpr std::size_t PROGRESS_EVERY = 100;
// On a terminal, the line is written over at most this often (and at the end).
inline constexpr std::chrono::milliseconds PROGRESS_INTERVAL{200};

// "Fetched 120 of 1000, 19.8 links/s, 44 s left, 3 failed"
[[nodiscard]] std::string progress_text(std::size_t done, std::size_t total, std::size_t failed,
                                        std::chrono::nanoseconds elapsed);

class FetchProgress {
 public:
  enum class Output { Terminal, Lines };
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  FetchProgress(std::FILE* out, Output output, std::size_t total, Clock clock = std::chrono::steady_clock::now);

  // `done` links of the total have been fetched (or failed), `failed` of them failed.
  void update(std::size_t done, std::size_t failed);
  // A line of its own (a failed page), above the progress line on a terminal.
  void note(std::string_view line);
  // The last state, and on a terminal the end of the progress line.
  void finish();

 private:
  void write_line(bool final);

  std::FILE* out_;
  Output output_;
  std::size_t total_;
  Clock clock_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_written_{};
  std::size_t done_ = 0;
  std::size_t failed_ = 0;
  std::size_t last_line_at_ = 0;  // `done` of the last line written
  bool shown_ = false;            // Terminal: the progress line is on the screen
};

}  // namespace stowlet::main
