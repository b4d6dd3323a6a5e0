// Reads arbitrary bytes as an RFC 3339 date-time. Whatever parses must hold a valid fraction and
// offset, and the writer's form of it must read back to the same instant and offset and be
// written again the same way.
//
// Run: build/fuzz/fuzz/rfc3339/fuzz_rfc3339 <scratch corpus dir> fuzz/rfc3339/corpus
// Regression: build/fuzz/fuzz/rfc3339/fuzz_rfc3339 fuzz/rfc3339/crashes/*
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/rfc3339.hpp"

namespace {

[[noreturn]] void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "%s\n%.*s\n", what, static_cast<int>(input.size()), input.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto parsed = stowlet::base::parse_rfc3339(input);
  if (!parsed) return 0;
  if (parsed->nanoseconds > 999'999'999) fail("fraction out of range", input);
  if (parsed->offset_minutes <= -24 * 60 || parsed->offset_minutes >= 24 * 60) fail("offset out of range", input);

  const std::string written = stowlet::base::format_rfc3339(*parsed);
  const auto again = stowlet::base::parse_rfc3339(written);
  if (!again) fail("the written form does not read", written);
  if (!(*again == *parsed)) fail("the written form reads differently", written);
  if (stowlet::base::format_rfc3339(*again) != written) fail("the written form is not stable", written);
  return 0;
}
