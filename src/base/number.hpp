// Writing numbers into text without a format string, for the text that is written on every
// response.
#pragma once

#include <cstdint>
#include <string>

namespace stowlet::base {

// Appends the digits of `value` in `base` (2 to 36, lower-case letters).
void append_number(std::string& out, std::uint64_t value, int base = 10);

}  // namespace stowlet::base
