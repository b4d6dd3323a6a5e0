/*
 * Sets up the client side of TLS and puts its failures into words. client_context supplies the
 * settings and trusted roots, which connections may share; expect_peer then ties one session to
 * one host and must run before the handshake. When the handshake fails, handshake_failure uses the
 * session's verification result to say whether the certificate was the cause.
 */
#include "webpage/internal/fetch_tls.hpp"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <mutex>

#include "base/try.hpp"

namespace stowlet::webpage {
namespace {

namespace ssl = boost::asio::ssl;

// ALPN (RFC 7301): the connection speaks HTTP/1.1 only.
constexpr unsigned char ALPN_HTTP_1_1[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
// OpenSSL's error strings fit in far less; longer ones are cut.
constexpr std::size_t TLS_ERROR_TEXT_SIZE = 256;

// Reports the oldest entry of the thread's OpenSSL error queue after the given text, or the text
// alone when the queue is empty. The rest is cleared so that it cannot be taken for the error of a
// later call.
std::string last_tls_error(std::string_view what) {
  std::string text(what);
  if (const unsigned long code = ERR_get_error(); code != 0) {
    char reason[TLS_ERROR_TEXT_SIZE];
    ERR_error_string_n(code, reason, sizeof reason);
    text += ": ";
    text += reason;
  }
  ERR_clear_error();
  return text;
}

std::expected<std::shared_ptr<ssl::context>, std::string> make_context(const std::optional<std::string>& ca_file) {
  std::shared_ptr<ssl::context> context;
  try {
    context = std::make_shared<ssl::context>(ssl::context::tls_client);
  } catch (const boost::system::system_error& failure) {
    return std::unexpected(std::string("cannot create a TLS context: ") + failure.what());
  }
  SSL_CTX* native = context->native_handle();
  if (SSL_CTX_set_min_proto_version(native, MIN_TLS_VERSION) != 1) {
    return std::unexpected(last_tls_error("cannot require TLS 1.2"));
  }
  SSL_CTX_set_options(native, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  // SSL_CTX_set_alpn_protos returns 0 on success.
  if (SSL_CTX_set_alpn_protos(native, ALPN_HTTP_1_1, sizeof ALPN_HTTP_1_1) != 0) {
    return std::unexpected(last_tls_error("cannot offer ALPN"));
  }
  boost::system::error_code error;
  context->set_verify_mode(ssl::verify_peer, error);
  if (!error) {
    // A given file takes the place of the system store; the two are not combined.
    if (ca_file) {
      context->load_verify_file(*ca_file, error);
    } else {
      context->set_default_verify_paths(error);
    }
  }
  if (error) return std::unexpected("cannot load the trusted certificates: " + error.message());
  return context;
}

// The results that mean no chain to a trusted root was accepted, as opposed to a wrong name or
// date.
bool is_untrusted(long result) {
  switch (result) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED: return true;
    default: return false;
  }
}

}  // namespace

std::expected<std::shared_ptr<ssl::context>, std::string> client_context(const std::optional<std::string>& ca_file) {
  // A context for a given file is built anew on each call; only the system one is kept.
  if (ca_file) return make_context(ca_file);
  // Reading the system store parses every root certificate; once is enough. A failure is not
  // kept, so that a later fetch tries again.
  static std::mutex mutex;
  static std::shared_ptr<ssl::context> system;
  // Held while the store loads, so that simultaneous first callers wait for one load instead of
  // each doing their own.
  std::lock_guard lock(mutex);
  if (!system) system = STOWLET_TRY(make_context(std::nullopt));
  return system;
}

std::expected<void, std::string> expect_peer(SSL* session, std::string_view host, HostKind kind) {
  // A fully qualified name may end with a dot; neither SNI nor the certificate carries it.
  if (kind == HostKind::Name && host.ends_with('.')) host.remove_suffix(1);
  // The calls below that take c_str() need a terminating NUL, which a string_view does not
  // promise.
  const std::string name(host);
  X509_VERIFY_PARAM* param = SSL_get0_param(session);
  // An address is compared with the certificate's IP entries, and no SNI is sent, as SNI carries
  // DNS names only. "example.com." goes the other way, as "example.com" for both SNI and the
  // check.
  if (kind == HostKind::IpAddress) {
    if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) != 1) {
      return std::unexpected(last_tls_error("cannot check the certificate for " + name));
    }
    return {};
  }
  // RFC 6125 section 6.4.3: a wildcard stands for one whole label only.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // Set on the session and not on its context, which other connections may be using for other
  // hosts.
  if (X509_VERIFY_PARAM_set1_host(param, name.data(), name.size()) != 1 ||
      SSL_set_tlsext_host_name(session, name.c_str()) != 1) {
    return std::unexpected(last_tls_error("cannot check the certificate for " + name));
  }
  return {};
}

std::string handshake_failure(SSL* session, std::string_view host, const boost::system::error_code& error) {
  ERR_clear_error();
  const long result = SSL_get_verify_result(session);
  // X509_V_OK is also the value before any certificate has been checked, so a connection that
  // breaks early ends here with the plain error text.
  if (result == X509_V_OK) return "TLS handshake failed: " + error.message();
  const std::string reason = X509_verify_cert_error_string(result);
  switch (result) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: return "server certificate does not name the host " + std::string(host);
    case X509_V_ERR_CERT_HAS_EXPIRED: return "server certificate has expired";
    case X509_V_ERR_CERT_NOT_YET_VALID: return "server certificate is not yet valid";
    default: break;
  }
  if (is_untrusted(result)) return "server certificate is not trusted (" + reason + ")";
  return "server certificate could not be verified (" + reason + ")";
}

}  // namespace stowlet::webpage
