// The process logger: a filter read once from STOWLET_LOG, and one line per record on standard
// error. Log through the STOWLET_<LEVEL>(target, format, args...) macros; they test the global
// maximum level before the message is formatted, so a disabled record costs one comparison.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace stowlet::base::log {

// Off lets nothing pass; each later level is more detailed than the one before it.
enum class Level : int { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// Each library names its own record target (its log_target.hpp); platform components log
// under targets that do not begin with "stowlet".

struct Directive {
  std::optional<std::string> name;  // absent: applies to every target
  Level level;
  friend bool operator==(const Directive&, const Directive&) = default;
};

class Filter {
 public:
  // Parses a filter text such as "warn,stowlet::webpage=trace/Failed". Each problem is passed
  // to `report` as the text that goes inside "warning: {report}, ignoring it"; the rest of the
  // text is still used. With no directive left, the filter is a single unnamed "error".
  static Filter parse(std::string_view text, const std::function<void(const std::string&)>& report);

  // Whether a record of this level and target passes, before its message is known.
  [[nodiscard]] bool enabled(Level level, std::string_view target) const;
  // Whether the formatted message passes the message pattern (always, when none is set).
  [[nodiscard]] bool matches(std::string_view message) const;
  // The most detailed level of any directive.
  [[nodiscard]] Level max_level() const;

  // Sorted by name length, ascending; equal lengths keep their order.
  [[nodiscard]] const std::vector<Directive>& directives() const { return directives_; }
  [[nodiscard]] const std::optional<std::string>& pattern() const { return pattern_; }

 private:
  std::vector<Directive> directives_;
  std::optional<std::string> pattern_;
};

// "[" RFC 3339 UTC timestamp "Z" " " level padded to 5 " " target "] " message "\n", with every
// line break of the message followed by four spaces.
[[nodiscard]] std::string format_line(std::chrono::system_clock::time_point now, Level level, std::string_view target,
                                      std::string_view message);

// Reads STOWLET_LOG (not valid UTF-8 counts as empty), writes the filter's warnings to standard
// error and installs the process logger. Called once, by main, before anything logs.
void init_logger();

// Replaces the process logger with `filter`, writing to `fd`. For tests.
void install(Filter filter, int fd);

namespace detail {
inline std::atomic<int> max_level{0};
}

[[nodiscard]] inline bool level_possible(Level level) {
  return static_cast<int>(level) <= detail::max_level.load(std::memory_order_relaxed);
}
// Full decision for a record before its message is formatted (level and target).
[[nodiscard]] bool enabled(Level level, std::string_view target);
// Writes one record if the installed filter lets it pass (the caller has already checked
// level_possible). Write failures are ignored.
void write(Level level, std::string_view target, std::string_view message);

}  // namespace stowlet::base::log

#define STOWLET_LOG(level, target, ...)                                       \
  do {                                                                        \
    if (::stowlet::base::log::level_possible(level)) {                        \
      ::stowlet::base::log::write(level, target, ::fmt::format(__VA_ARGS__)); \
    }                                                                         \
  } while (false)

#define STOWLET_ERROR(target, ...) STOWLET_LOG(::stowlet::base::log::Level::Error, target, __VA_ARGS__)
#define STOWLET_WARN(target, ...) STOWLET_LOG(::stowlet::base::log::Level::Warn, target, __VA_ARGS__)
#define STOWLET_INFO(target, ...) STOWLET_LOG(::stowlet::base::log::Level::Info, target, __VA_ARGS__)
#define STOWLET_DEBUG(target, ...) STOWLET_LOG(::stowlet::base::log::Level::Debug, target, __VA_ARGS__)
#define STOWLET_TRACE(target, ...) STOWLET_LOG(::stowlet::base::log::Level::Trace, target, __VA_ARGS__)
