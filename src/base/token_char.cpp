/*
 * Accepts letters, digits and fifteen punctuation marks; separators such as space, colon and slash
 * fail.
 */
#include "base/token_char.hpp"

#include <string_view>

#include "base/ascii.hpp"

namespace stowlet::base {

bool is_token_char(char c) {
  if (is_alpha(c) || is_digit(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace stowlet::base
