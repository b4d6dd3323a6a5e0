/*
 * Decides whether the head of a request is acceptable and, if not, which status refuses it.
 * RequestReader::take_head runs classify_request_line on the raw bytes once Beast has taken or
 * refused the request line, and check_head after the last field is parsed. No state is kept
 * between the calls, but expects_continue relies on check_head having passed.
 */
#include "http/internal/request_checks.hpp"

#include "base/ascii.hpp"
#include "base/token_char.hpp"
#include "http/internal/header_list.hpp"

namespace stowlet::http {
namespace {

using base::is_digit;

constexpr Refusal BAD_REQUEST{400, ""};
constexpr Refusal EXPECTATION_FAILED{417, ""};
constexpr Refusal VERSION_NOT_SUPPORTED{505, VERSION_NOT_SUPPORTED_TEXT};

// RFC 9112 section 6.1 and 6.3: the only transfer coding we decode is chunked, and it must be
// the single, final one; anything else cannot be framed safely and is refused.
bool framing_is_sound(const Request& request) {
  int codings = 0;
  bool only_chunked = true;
  const int fields = for_each_list_element(request, "Transfer-Encoding", [&](std::string_view coding) {
    ++codings;
    if (!base::iequals(coding, "chunked")) only_chunked = false;
  });
  if (fields == 0) return true;
  if (request.version < 11) return false;
  // With both headers present there would be two answers to where the body ends.
  if (request.header("Content-Length") != nullptr) return false;
  // "gzip, chunked" clears only_chunked and "chunked, chunked" counts 2, so both fail.
  return codings == 1 && only_chunked;
}

bool has_one_host(const Request& request) {
  int hosts = 0;
  for (const auto& field : request.headers) hosts += base::iequals(field.name, "Host") ? 1 : 0;
  return hosts == 1;
}

}  // namespace

RequestLine classify_request_line(std::string_view bytes) {
  const auto end = bytes.find('\n');
  if (end == std::string_view::npos) return RequestLine::Incomplete;
  // A bare LF does not end the line. Testing end == 0 first keeps end - 1 from wrapping around.
  if (end == 0 || bytes[end - 1] != '\r') return RequestLine::Malformed;
  const std::string_view line = bytes.substr(0, end - 1);
  // method SP request-target SP HTTP-version: exactly two spaces, nothing empty.
  const auto first = line.find(' ');
  const auto last = line.rfind(' ');
  // "GET / HTTP/1.1" has first 3 and last 5, and the next space after 3 is at 5, so it passes. A
  // third space makes that search stop before last.
  if (first == std::string_view::npos || first == last || line.find(' ', first + 1) != last) {
    return RequestLine::Malformed;
  }
  const auto method = line.substr(0, first);
  const auto target = line.substr(first + 1, last - first - 1);
  const auto version = line.substr(last + 1);
  if (method.empty() || target.empty()) return RequestLine::Malformed;
  for (const char c : method) {
    if (!base::is_token_char(c)) return RequestLine::Malformed;
  }
  for (const char c : target) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and be refused
    // as controls.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return RequestLine::Malformed;
  }
  // HTTP-version = "HTTP/" DIGIT "." DIGIT, case-sensitive.
  if (version.size() != 8 || !version.starts_with("HTTP/") || !is_digit(version[5]) || version[6] != '.' ||
      !is_digit(version[7])) {
    return RequestLine::Malformed;
  }
  // take_head answers OtherVersion, such as HTTP/2.0, with 505 and a malformed line with 400.
  if (version == "HTTP/1.0" || version == "HTTP/1.1") return RequestLine::Supported;
  return RequestLine::OtherVersion;
}

std::optional<Refusal> check_head(const Request& request) {
  // Tested first, so that an unsupported version gets 505 whatever its fields look like.
  if (request.version != 10 && request.version != 11) return VERSION_NOT_SUPPORTED;
  if (!framing_is_sound(request)) return BAD_REQUEST;
  if (request.version == 11 && !has_one_host(request)) return BAD_REQUEST;
  for (const auto& field : request.headers) {
    if (base::iequals(field.name, "Expect") && !base::iequals(base::trim_ascii(field.value), "100-continue")) {
      return EXPECTATION_FAILED;
    }
  }
  return std::nullopt;
}

// Only presence is tested: once check_head has passed, an Expect value can only be 100-continue.
// HTTP/1.0 clients do not know the interim response, so they never get one.
bool expects_continue(const Request& request) { return request.version == 11 && request.header("Expect") != nullptr; }

}  // namespace stowlet::http
