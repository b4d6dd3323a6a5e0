// Content negotiation by Accept-Encoding (RFC 9110 section 12.5.3) between the two forms a
// response may take here: its bytes as they are, or gzip.
#pragma once

#include "http/message.hpp"

namespace stowlet::http {

enum class ContentCoding { Identity, Gzip };

// Gzip when the request's Accept-Encoding gives gzip (or x-gzip, RFC 9110 section 8.4.1.3), or
// "*" when gzip is not listed, a weight above 0 that identity does not beat; codings compared
// ignoring ASCII case, the first entry of a coding counting. Identity's weight is its own entry's,
// else that of "*"; without either it loses to gzip. Identity without the field (no preference
// stated: the bytes as they are, as every client can read them) or with an empty one, and when
// gzip is refused; a client that refuses identity as well still gets it.
[[nodiscard]] ContentCoding preferred_content_coding(const Request& request);

}  // namespace stowlet::http
