// The time and the stop that bound one readable copy: looked at between the steps of the work
// and between slices of the parse, so a copy ends within a slice of its limit.
#pragma once

#include <chrono>
#include <optional>

#include "article/article.hpp"

namespace stowlet::article {

class Budget {
 public:
  using Clock = std::chrono::steady_clock;

  // From now on.
  explicit Budget(const ExtractLimits& limits)
      : limit_(limits.time_limit), deadline_(Clock::now() + limits.time_limit), stop_(limits.stop) {}

  // Empty while the work may go on.
  [[nodiscard]] std::optional<ExtractError> exceeded() const {
    if (stop_.stop_requested()) return ExtractError::stopped();
    if (Clock::now() >= deadline_) return ExtractError::over_time(limit_);
    return std::nullopt;
  }

 private:
  std::chrono::milliseconds limit_;
  Clock::time_point deadline_;
  std::stop_token stop_;
};

}  // namespace stowlet::article
