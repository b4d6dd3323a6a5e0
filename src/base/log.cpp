/*
 * Decides which log records pass and writes them as lines to a file descriptor. init_logger parses
 * the environment's filter text and hands the result to install, which publishes the filter and
 * descriptor together and then the global maximum level. A record first meets that maximum, then
 * write asks the filter about its target and message, formats the line and sends it out. One mutex
 * guards the installed logger, another the output.
 */
#include "base/log.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "base/internal/time_format.hpp"

namespace stowlet::base::log {
namespace {

std::optional<Level> parse_level_word(std::string_view word) {
  static constexpr std::pair<std::string_view, Level> words[] = {
      {"off", Level::Off},   {"error", Level::Error}, {"warn", Level::Warn},
      {"info", Level::Info}, {"debug", Level::Debug}, {"trace", Level::Trace},
  };
  for (const auto& [text, level] : words) {
    if (iequals(word, text)) return level;
  }
  return std::nullopt;
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    case Level::Off: break;
  }
  return "OFF";
}

// Keeps names unique: a later directive for the same name replaces the level in place, so
// "warn,debug" ends as one unnamed debug.
void add_directive(std::vector<Directive>& directives, Directive directive) {
  for (auto& existing : directives) {
    if (existing.name == directive.name) {
      existing.level = directive.level;
      return;
    }
  }
  directives.push_back(std::move(directive));
}

struct Installed {
  Filter filter;
  int fd;
};

// Set once by init_logger (or by tests through install); read without a lock afterwards.
std::shared_ptr<const Installed> installed;
std::mutex installed_mutex;
// Keeps records from several threads whole when write_all needs more than one write.
std::mutex output_mutex;

// The copied pointer keeps the logger alive for its caller even if install replaces it meanwhile.
std::shared_ptr<const Installed> current() {
  std::lock_guard lock(installed_mutex);
  return installed;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // A call may take only part of the bytes, so the loop goes on with the rest; an interrupted
    // call is retried, and another error drops what is left.
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

Filter Filter::parse(std::string_view text, const std::function<void(const std::string&)>& report) {
  Filter filter;
  std::vector<Directive> directives;
  const auto slash = text.find('/');
  // A second slash discards the whole text, directives included, which leaves the default error
  // level.
  if (slash != std::string_view::npos && text.find('/', slash + 1) != std::string_view::npos) {
    report(fmt::format("invalid logging spec '{}' (too many '/'s)", text));
  } else {
    const std::string_view list = text.substr(0, slash);
    if (slash != std::string_view::npos) filter.pattern_ = std::string(text.substr(slash + 1));
    std::size_t start = 0;
    while (start <= list.size()) {
      auto comma = list.find(',', start);
      if (comma == std::string_view::npos) comma = list.size();
      const std::string_view item = trim_ascii(list.substr(start, comma - start));
      start = comma + 1;
      if (item.empty()) continue;
      const auto equals = item.find('=');
      if (equals == std::string_view::npos) {
        // "debug" alone sets the level for all targets, while a word that is no level, such as
        // "stowlet", is a target name let through up to trace.
        if (auto level = parse_level_word(item)) {
          add_directive(directives, {std::nullopt, *level});
        } else {
          add_directive(directives, {std::string(item), Level::Trace});
        }
      } else if (item.find('=', equals + 1) != std::string_view::npos) {
        report(fmt::format("invalid logging spec '{}'", item));
      } else {
        const std::string_view level_text = trim_ascii(item.substr(equals + 1));
        std::optional<Level> level = level_text.empty() ? std::optional(Level::Trace) : parse_level_word(level_text);
        if (!level) {
          report(fmt::format("invalid logging spec '{}'", level_text));
          continue;
        }
        add_directive(directives, {std::string(item.substr(0, equals)), *level});
      }
    }
  }
  if (directives.empty()) directives.push_back({std::nullopt, Level::Error});
  // Shortest first, with an absent name as length 0, so that Filter::enabled, searching from the
  // back, meets the longest matching name first.
  std::stable_sort(directives.begin(), directives.end(), [](const Directive& a, const Directive& b) {
    return (a.name ? a.name->size() : 0) < (b.name ? b.name->size() : 0);
  });
  filter.directives_ = std::move(directives);
  return filter;
}

bool Filter::enabled(Level level, std::string_view target) const {
  for (auto it = directives_.rbegin(); it != directives_.rend(); ++it) {
    // The first match decides even when it refuses: under "debug,stowlet=error" an Info record for
    // "stowlet::base" is dropped. Names are plain prefixes, so "stowlet::web" also covers
    // "stowlet::webpage".
    if (!it->name || target.starts_with(*it->name)) {
      // Off is 0 and would pass the comparison with any directive, so it is ruled out by name.
      return level != Level::Off && static_cast<int>(level) <= static_cast<int>(it->level);
    }
  }
  return false;
}

bool Filter::matches(std::string_view message) const {
  return !pattern_ || message.find(*pattern_) != std::string_view::npos;
}

Level Filter::max_level() const {
  Level most = Level::Off;
  for (const auto& directive : directives_) most = std::max(most, directive.level);
  return most;
}

std::string format_line(std::chrono::system_clock::time_point now, Level level, std::string_view target,
                        std::string_view message) {
  std::string line;
  // The fixed parts take 31 bytes, 20 of them the timestamp; the other 9 leave room for two
  // indented line breaks.
  line.reserve(40 + target.size() + message.size());
  line += '[';
  line += format_log_timestamp(now);
  line += ' ';
  fmt::format_to(std::back_inserter(line), "{:<5}", level_name(level));
  if (!target.empty()) {
    line += ' ';
    line += target;
  }
  line += "] ";
  for (char c : message) {
    line += c;
    if (c == '\n') line += "    ";
  }
  line += '\n';
  return line;
}

void init_logger() {
  const char* value = std::getenv("STOWLET_LOG");
  std::string_view text = value ? value : "";
  if (!is_valid_utf8(text)) text = "";
  Filter filter = Filter::parse(text, [](const std::string& report) {
    // Goes straight to standard error, because the logger is installed only after parsing.
    write_all(STDERR_FILENO, fmt::format("warning: {}, ignoring it\n", report));
  });
  install(std::move(filter), STDERR_FILENO);
}

void install(Filter filter, int fd) {
  // Must be read before the filter is moved from below.
  const Level most = filter.max_level();
  {
    std::lock_guard lock(installed_mutex);
    installed = std::make_shared<const Installed>(Installed{std::move(filter), fd});
  }
  // Only a quick gate: a thread may briefly see the new maximum with the old filter, or the
  // reverse, and write asks the filter again.
  detail::max_level.store(static_cast<int>(most), std::memory_order_relaxed);
}

bool enabled(Level level, std::string_view target) {
  if (!level_possible(level)) return false;
  const auto logger = current();
  return logger && logger->filter.enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message) {
  const auto logger = current();
  // The logging macros test only the global maximum, so the target and the pattern are judged
  // here, after the message is formatted.
  if (!logger || !logger->filter.enabled(level, target) || !logger->filter.matches(message)) return;
  const std::string line = format_line(std::chrono::system_clock::now(), level, target, message);
  // Taken after formatting, so threads wait only for the output itself.
  std::lock_guard lock(output_mutex);
  write_all(logger->fd, line);
}

}  // namespace stowlet::base::log
