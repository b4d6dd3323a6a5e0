#include "server/internal/token_check.hpp"

namespace stowlet::server {
namespace {

constexpr RequestError MISSING_TOKEN{"Missing token", 400};
constexpr RequestError INVALID_TOKEN{"Invalid token", 401};

}  // namespace

bool constant_time_equal(std::string_view given, std::string_view secret) {
  // Every byte of the secret is visited and differences are only OR-ed together, so there is
  // no early exit; the volatile accumulator keeps the compiler from adding one.
  volatile unsigned char difference = given.size() == secret.size() ? 0 : 1;
  for (std::size_t i = 0; i < secret.size(); ++i) {
    const unsigned char other = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    difference = difference | (other ^ static_cast<unsigned char>(secret[i]));
  }
  return difference == 0;
}

std::expected<void, RequestError> check_token(const std::string* token, std::string_view private_token) {
  if (token == nullptr) return std::unexpected(MISSING_TOKEN);
  if (!constant_time_equal(*token, private_token)) return std::unexpected(INVALID_TOKEN);
  return {};
}

}  // namespace stowlet::server
