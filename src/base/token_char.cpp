/*
 * Accepts ASCII letters and digits by range, whatever the locale, and fifteen punctuation marks by
 * lookup.
 */
#include "base/token_char.hpp"

#include <string_view>

namespace stowlet::base {

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace stowlet::base
