/*
 * Converts into a 64-character stack buffer, exactly enough for a 64-bit value in base 2.
 */
#include "base/number.hpp"

#include <charconv>

namespace stowlet::base {

void append_number(std::string& out, std::uint64_t value, int base) {
  char digits[64];
  const auto end = std::to_chars(digits, digits + sizeof digits, value, base).ptr;
  out.append(digits, end);
}

}  // namespace stowlet::base
