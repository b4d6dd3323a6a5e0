// The characters of an HTTP token (RFC 9110 section 5.6.2), shared by the request line and the
// media type.
#pragma once

namespace stowlet::base {

// A tchar: the characters of a token (method, header name, media type).
[[nodiscard]] bool is_token_char(char c);

}  // namespace stowlet::base
