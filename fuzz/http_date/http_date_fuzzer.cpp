// Reads arbitrary bytes as an HTTP-date. Whatever parses must lie in the years 1970 to 9999, read
// the same with white space around it, and come back unchanged through the IMF-fixdate writer.
//
// Run: build/fuzz/fuzz/http_date/fuzz_http_date <scratch corpus dir> fuzz/http_date/corpus
// Regression: build/fuzz/fuzz/http_date/fuzz_http_date fuzz/http_date/crashes/*
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/http_date.hpp"

namespace {

[[noreturn]] void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "%s\n%.*s\n", what, static_cast<int>(input.size()), input.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace std::chrono;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto parsed = stowlet::base::parse_http_date(input);
  if (!parsed) return 0;

  const auto earliest = sys_days{year{1970} / 1 / 1};
  const auto latest = sys_days{year{9999} / 12 / 31} + hours{23} + minutes{59} + seconds{59};
  if (*parsed < earliest || *parsed > latest) fail("a date outside 1970 to 9999 was accepted", input);
  if (stowlet::base::parse_http_date(" \t" + std::string(input) + "\t ") != parsed) {
    fail("surrounding white space changed the date", input);
  }
  const std::string written = stowlet::base::format_http_date(*parsed);
  if (written.size() != 29 || !written.ends_with(" GMT")) fail("not an IMF-fixdate", written);
  if (stowlet::base::parse_http_date(written) != parsed) fail("the written date reads differently", written);
  return 0;
}
