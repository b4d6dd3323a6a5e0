// Certificates for HTTPS tests, made at test time with the openssl command line: a private CA
// and a server certificate signed by it. Pass the CA file to the client under test and the
// server identity to PageServer. Nothing here is trusted by the system's store.
#pragma once

#include <string>

#include "support/page_server.hpp"

namespace stowlet::test {

struct TestCertificates {
  std::string ca_file;  // the CA certificate (PEM), to trust in the client
  TlsIdentity server;   // the server's certificate and key (PEM)
};

// One set per test process, made on first use in a temporary directory removed at exit. The
// server certificate names localhost, 127.0.0.1 and ::1. Throws std::runtime_error when the
// openssl command is missing or fails.
[[nodiscard]] const TestCertificates& test_certificates();

struct CertificateOptions {
  // The server certificate's subjectAltName value.
  std::string alt_names = "DNS:localhost,IP:127.0.0.1,IP:::1";
  // Validity from now; a negative count gives a certificate that has already expired.
  int days = 30;
  // The server certificate signs itself instead of being signed by the CA (which is still
  // made, so that ca_file names a CA that did not sign it).
  bool self_signed = false;
};

// A fresh CA and server certificate in `directory`. Throws like test_certificates.
[[nodiscard]] TestCertificates make_test_certificates(const std::string& directory, const CertificateOptions& options);
// The same with `alt_names`, for example "DNS:elsewhere.test", and the other defaults.
[[nodiscard]] TestCertificates make_test_certificates(const std::string& directory, const std::string& alt_names);

}  // namespace stowlet::test
