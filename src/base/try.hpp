// TRY(expr): evaluates an expression yielding std::expected; returns its error from the
// enclosing function, or yields its value. GCC 12's std::expected lacks and_then/transform.
#pragma once

#include <expected>
#include <utility>

#define STOWLET_TRY(expression)                                                                           \
  __extension__({                                                                                         \
    auto stowlet_try_result_ = (expression);                                                              \
    if (!stowlet_try_result_.has_value()) return std::unexpected(std::move(stowlet_try_result_).error()); \
    std::move(stowlet_try_result_).value();                                                               \
  })
