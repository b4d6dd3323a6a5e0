// TLS for the page fetch on OpenSSL: the client context (TLS 1.2 at least, peer verification
// against the system's root store or a given CA file) and the per-connection settings (SNI,
// the host name or IP address the certificate must name), and the texts for a handshake
// that failed.
#pragma once

#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "webpage/internal/fetch_url.hpp"

namespace stowlet::webpage {

inline constexpr int MIN_TLS_VERSION = TLS1_2_VERSION;

// The context for client connections. Without a CA file it trusts the system's root store,
// loaded on first use and kept for the life of the process; with one it trusts that file only.
// Fails with the TLS layer's text.
[[nodiscard]] std::expected<std::shared_ptr<boost::asio::ssl::context>, std::string> client_context(
    const std::optional<std::string>& ca_file);

// Sends `host` as the server name (RFC 6066; not for an IP address) and makes the handshake
// verify that the certificate names it, as a DNS name or as an IP address by `kind`.
[[nodiscard]] std::expected<void, std::string> expect_peer(SSL* session, std::string_view host, HostKind kind);

// Why the handshake on `session` failed: what was wrong with the certificate when its
// verification failed, otherwise the TLS layer's text for `error`.
[[nodiscard]] std::string handshake_failure(SSL* session, std::string_view host,
                                            const boost::system::error_code& error);

}  // namespace stowlet::webpage
