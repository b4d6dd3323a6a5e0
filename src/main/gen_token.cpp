/*
 * Draws a token from the given byte source and prints it alone on `out`; if the source fails,
 * `out` gets nothing and the reason goes to `err`.
 */
#include "main/internal/commands.hpp"

#include <fmt/format.h>

namespace stowlet::main {

std::expected<std::string, std::error_code> generate_token(const base::ByteSource& source) {
  return base::random_id(TOKEN_LENGTH, source);
}

int run_gen_token(std::FILE* out, std::FILE* err, const base::ByteSource& source) {
  auto token = generate_token(source);
  if (!token) {
    fmt::print(err, "Unable to generate a token: the system's random source failed: {}\n", token.error().message());
    std::fflush(err);
    return 1;
  }
  fmt::print(out, "{}\n", *token);
  std::fflush(out);
  return 0;
}

}  // namespace stowlet::main
