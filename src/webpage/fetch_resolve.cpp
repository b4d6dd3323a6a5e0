/*
 * Turns a host into endpoints without waiting past the deadline. An address literal is answered
 * directly; for a name, resolve_host runs the blocking lookup on a detached thread and waits for
 * it on a condition variable. After a time-out the thread may still be running, so both sides
 * share ownership of the PendingLookup.
 */
#include "webpage/internal/fetch_resolve.hpp"

#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "webpage/fetch_limits.hpp"

namespace stowlet::webpage {
namespace {

// What the lookup thread hands back; shared, since the waiting side may have given up.
struct PendingLookup {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<std::expected<Endpoints, std::string>> result;
};

}  // namespace

std::expected<Endpoints, std::string> system_lookup(const std::string& host, std::uint16_t port) {
  boost::asio::io_context io(1);
  boost::asio::ip::tcp::resolver resolver(io);
  boost::system::error_code error;
  const auto results =
      resolver.resolve(host, std::to_string(port), boost::asio::ip::tcp::resolver::numeric_service, error);
  if (error || results.empty()) return std::unexpected(std::string(COULD_NOT_RESOLVE));
  Endpoints endpoints;
  for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  return endpoints;
}

std::expected<Endpoints, std::string> resolve_host(const std::string& host, std::uint16_t port,
                                                   std::chrono::steady_clock::time_point deadline,
                                                   const Lookup& lookup) {
  boost::system::error_code error;
  const auto address = boost::asio::ip::make_address(host, error);
  if (!error) return Endpoints{{address, port}};
  if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(std::string(FETCH_TIMEOUT));

  auto pending = std::make_shared<PendingLookup>();
  try {
    // Everything is captured by value, since the thread can outlive the caller's arguments.
    std::thread([pending, lookup, host, port] {
      // Runs without the lock: wait_until must get the mutex back before it can return, so a lock
      // held here would stretch the wait beyond the deadline.
      auto result = lookup(host, port);
      std::lock_guard lock(pending->mutex);
      pending->result = std::move(result);
      pending->done.notify_all();
    }).detach();
  } catch (const std::system_error& failure) {
    return std::unexpected(std::string("cannot start the name lookup: ") + failure.what());
  }
  std::unique_lock lock(pending->mutex);
  // The predicate covers a result that was stored before the wait began, as well as spurious
  // wake-ups.
  if (!pending->done.wait_until(lock, deadline, [&] { return pending->result.has_value(); })) {
    return std::unexpected(std::string(FETCH_TIMEOUT));
  }
  return std::move(*pending->result);
}

}  // namespace stowlet::webpage
