/*
 * Keeps the counts of a running job and writes them to `out_` as text. update() stores the counts
 * and decides whether a line is due, note() puts other messages between, and finish() writes the
 * last state unless it is already there. Nothing here locks, so calls must come one at a time.
 */
#include "main/internal/fetch_progress.hpp"

#include <fmt/format.h>

namespace stowlet::main {
namespace {

// Erases the line the cursor is on (ECMA-48 EL with 2: the whole line) and goes to its start.
constexpr std::string_view CLEAR_LINE = "\r\x1b[2K";

// Rounds before choosing the unit, so 59.6 gives "1 min 0 s" and not "60 s". From an hour up the
// seconds are dropped: 3725 gives "1 h 2 min".
std::string duration_text(double seconds) {
  const auto whole = static_cast<long long>(seconds + 0.5);
  if (whole < 60) return fmt::format("{} s", whole);
  if (whole < 3600) return fmt::format("{} min {} s", whole / 60, whole % 60);
  return fmt::format("{} h {} min", whole / 3600, whole % 3600 / 60);
}

}  // namespace

std::string progress_text(std::size_t done, std::size_t total, std::size_t failed, std::chrono::nanoseconds elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  std::string text = fmt::format("Fetched {} of {}", done, total);
  // Without a finished link or elapsed time there is no rate to divide by. 120 of 1000 in 6 s is
  // 20.0 links/s, and the other 880 take 44 s.
  if (done > 0 && seconds > 0) {
    const double rate = static_cast<double>(done) / seconds;
    text += fmt::format(", {:.1f} links/s", rate);
    if (done < total) text += ", " + duration_text(static_cast<double>(total - done) / rate) + " left";
  }
  text += fmt::format(", {} failed", failed);
  return text;
}

// start_ calls clock_, so clock_ must stay declared before it in the class.
FetchProgress::FetchProgress(std::FILE* out, Output output, std::size_t total, Clock clock)
    : out_(out), output_(output), total_(total), clock_(std::move(clock)), start_(clock_()) {}

void FetchProgress::write_line(bool final) {
  const std::string text = progress_text(done_, total_, failed_, clock_() - start_);
  if (output_ == Output::Terminal) {
    fmt::print(out_, "{}{}{}", CLEAR_LINE, text, final ? "\n" : "");
    // A final line has ended with its line break, so a later note() must not erase it.
    shown_ = !final;
    last_line_at_ = done_;
  } else {
    fmt::print(out_, "{}\n", text);
    last_line_at_ = done_;
  }
  std::fflush(out_);
}

void FetchProgress::update(std::size_t done, std::size_t failed) {
  done_ = done;
  failed_ = failed;
  if (output_ == Output::Terminal) {
    const auto now = clock_();
    // The first update is drawn at once. A skipped one has stored its counts already, so the next
    // line written shows them.
    if (shown_ && now - last_written_ < PROGRESS_INTERVAL) return;
    last_written_ = now;
    write_line(false);
  } else if (done_ >= last_line_at_ + PROGRESS_EVERY) {
    write_line(false);
  }
}

void FetchProgress::note(std::string_view line) {
  if (output_ == Output::Terminal && shown_) {
    fmt::print(out_, "{}{}\n", CLEAR_LINE, line);
    write_line(false);
    return;
  }
  fmt::print(out_, "{}\n", line);
  std::fflush(out_);
}

void FetchProgress::finish() {
  // The last line written says it all already: a terminal's line only ends.
  if (done_ == last_line_at_ && done_ > 0) {
    if (output_ == Output::Terminal && shown_) {
      fmt::print(out_, "\n");
      std::fflush(out_);
      shown_ = false;
    }
    return;
  }
  // Also reached when nothing was done, so even an empty run gets its line.
  write_line(true);
}

}  // namespace stowlet::main
