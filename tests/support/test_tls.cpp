/*
 * Builds a small certificate chain by running the openssl command several times, each run reading
 * files that earlier steps left in the same directory: the CA pair, the server key with its
 * request, the extension file and at last the server certificate. A failing step throws, so later
 * ones do not run on missing input. test_certificates keeps one set for the whole process, while
 * make_test_certificates writes a new set on each call.
 */
#include "support/test_tls.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "support/process.hpp"

namespace stowlet::test {
namespace {

// run_process needs a path and does no search of its own, so PATH is walked here. With
// "/usr/bin:/bin" it tries /usr/bin/openssl and then /bin/openssl.
std::string find_openssl() {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (true) {
    const auto colon = dirs.find(':');
    const std::string candidate = std::string(dirs.substr(0, colon)) + "/openssl";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  throw std::runtime_error("the openssl command is not installed");
}

void openssl(const std::vector<std::string>& args) {
  // The search runs once per process; if it throws, the variable stays uninitialised and the next
  // call searches again.
  static const std::string program = find_openssl();
  const ProcessResult result = run_process(program, args, clean_environment(), std::chrono::seconds(60));
  // A run killed at the time limit has status 137, so it ends up here as well.
  if (result.status != 0) {
    std::string command = "openssl";
    for (const auto& arg : args) command += " " + arg;
    throw std::runtime_error(command + " failed (" + std::to_string(result.status) + "): " + result.err);
  }
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  // Flushing brings out write errors while they can still be reported; a file that failed to open
  // is caught here too.
  if (!file.flush()) throw std::runtime_error("cannot write " + path);
}

}  // namespace

TestCertificates make_test_certificates(const std::string& directory, const CertificateOptions& options) {
  const std::string ca_key = directory + "/ca.key";
  const std::string ca_cert = directory + "/ca.pem";
  const std::string key = directory + "/server.key";
  const std::string request = directory + "/server.csr";
  const std::string cert = directory + "/server.pem";
  const std::string extensions = directory + "/server.ext";
  const std::string days = std::to_string(options.days);

  // P-256 keys: generated in milliseconds, unlike RSA.
  openssl({"req",
           "-x509",
           "-new",
           "-newkey",
           "ec",
           "-pkeyopt",
           "ec_paramgen_curve:prime256v1",
           "-nodes",
           "-keyout",
           ca_key,
           "-out",
           ca_cert,
           "-days",
           "30",
           "-subj",
           "/CN=stowlet test CA",
           "-addext",
           "basicConstraints=critical,CA:TRUE",
           "-addext",
           "keyUsage=critical,keyCertSign,cRLSign"});
  openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out",
           request, "-subj", "/CN=stowlet test server"});
  write_file(extensions,
             "basicConstraints=critical,CA:FALSE\n"
             "keyUsage=critical,digitalSignature\n"
             "extendedKeyUsage=serverAuth\n"
             "subjectKeyIdentifier=hash\n"
             "authorityKeyIdentifier=keyid,issuer\n"
             "subjectAltName=" +
                 options.alt_names + "\n");
  // Both ways use the same request and extensions and differ in the signing key. The CA branch
  // states the serial number outright, so no serial file is needed.
  if (options.self_signed) {
    openssl({"x509", "-req", "-in", request, "-signkey", key, "-days", days, "-extfile", extensions, "-out", cert});
  } else {
    // A negative count of days puts the end of validity before its start (now).
    openssl({"x509", "-req", "-in", request, "-CA", ca_cert, "-CAkey", ca_key, "-set_serial", "2", "-days", days,
             "-extfile", extensions, "-out", cert});
  }
  return {ca_cert, {cert, key}};
}

TestCertificates make_test_certificates(const std::string& directory, const std::string& alt_names) {
  CertificateOptions options;
  options.alt_names = alt_names;
  return make_test_certificates(directory, options);
}

const TestCertificates& test_certificates() {
  // The directory lives beside the paths that point into it, since destroying it deletes the
  // files.
  struct Made {
    TempDir directory;
    TestCertificates certificates;
  };
  static std::unique_ptr<Made> made;
  static std::once_flag once;
  // If making the set throws, call_once does not count as done and a later call tries again; the
  // half-filled directory goes away with the local object.
  std::call_once(once, [] {
    auto fresh = std::make_unique<Made>();
    fresh->certificates = make_test_certificates(fresh->directory.path(), CertificateOptions{});
    made = std::move(fresh);
  });
  return made->certificates;
}

}  // namespace stowlet::test
