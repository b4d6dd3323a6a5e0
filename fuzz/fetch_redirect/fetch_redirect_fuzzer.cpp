// Redirect resolution of the page fetch on arbitrary text: the input is "current URL tail" LF
// "Location value". A resolved location is an http or https URL without a fragment, resolves
// to itself when it comes back as a location, and can be turned into a request target (or is
// refused with one of its texts) without harm. The current URL is one that has a request target.
//
// Run: build/fuzz/fuzz/fetch_redirect/fuzz_fetch_redirect <scratch corpus dir> fuzz/fetch_redirect/corpus
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "webpage/internal/fetch_redirect.hpp"
#include "webpage/internal/fetch_url.hpp"

namespace {

using namespace stowlet::webpage;

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;
  const std::string_view tail = input.substr(0, newline);
  const std::string_view location = input.substr(newline + 1);
  // The current URL is always one the fetch requested: http or https, without space or
  // control characters (those are refused before any request), and with a request target.
  const std::string current =
      (tail.starts_with('s') ? "https://" : "http://") + std::string(tail.substr(tail.starts_with('s')));
  for (const char c : current) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return 0;
  }
  if (!request_target(current)) return 0;

  const auto resolved = resolve_location(current, location);
  if (!resolved) {
    if (resolved.error() != REDIRECT_INVALID_PROTOCOL && resolved.error() != REDIRECT_WITHOUT_HOST) {
      fail("unexpected failure text", resolved.error());
    }
    return 0;
  }
  if (!resolved->starts_with("http://") && !resolved->starts_with("https://")) fail("not an http(s) URL", *resolved);
  if (resolved->find('#') != std::string::npos) fail("a fragment in the result", *resolved);
  const auto again = resolve_location(current, *resolved);
  if (!again || *again != *resolved) fail("an absolute result does not resolve to itself", *resolved);
  (void)request_target(*resolved);
  return 0;
}
