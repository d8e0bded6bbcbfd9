#include "tests/support/TlsTestServer.h"

#include <httplib.h>

#include <chrono>
#include <thread>

#include "tests/support/ServerSocket.h"

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#endif

namespace tsn::test {

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT

namespace {

// An RSA key and a certificate for "127.0.0.1" signed by that key, valid for one day.
bool MakeSelfSigned(EVP_PKEY*& key, X509*& cert) {
  key = EVP_RSA_gen(2048);
  cert = X509_new();
  if (!key || !cert) return false;
  // The value 2 is zero-based and means an X.509 version 3 certificate.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // The start of validity is set one minute back, so a client whose clock is slightly behind still
  // accepts the dates.
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Because the issuer is the same name as the subject and the certificate is signed with its own
  // key, no authority stands behind it.
  X509_set_issuer_name(cert, name);
  return X509_sign(cert, key, EVP_sha256()) > 0;
}

}  // namespace

struct TlsTestServer::Impl {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread listener;
  int port = 0;

  ~Impl() {
    // stop() makes listen_after_bind return so the join can finish. The server goes before the
    // certificate and key it was built from.
    if (server) server->stop();
    if (listener.joinable()) listener.join();
    server.reset();
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

TlsTestServer::TlsTestServer() : impl_(std::make_unique<Impl>()) {}
TlsTestServer::~TlsTestServer() = default;

bool TlsTestServer::Start() {
  // Called first so that a client dropping a connection mid-write does not end the test process.
  IgnoreBrokenPipe();
  if (!MakeSelfSigned(impl_->key, impl_->cert)) return false;
  impl_->server = std::make_unique<httplib::SSLServer>(impl_->cert, impl_->key);
  if (!impl_->server->is_valid()) return false;
  const auto answer = [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  };
  impl_->server->Get(".*", answer);
  impl_->server->Post(".*", answer);
  // Returns the chosen port, or a value of 0 or below on failure.
  impl_->port = impl_->server->bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) return false;
  impl_->listener = std::thread([s = impl_->server.get()] { s->listen_after_bind(); });
  // Waits at most 500 × 2 ms, that is about one second, for the listener thread to be serving.
  for (int i = 0; i < 500 && !impl_->server->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return impl_->server->is_running();
}

#else  // the HTTP server library has no TLS here

struct TlsTestServer::Impl {
  int port = 0;
};

TlsTestServer::TlsTestServer() : impl_(std::make_unique<Impl>()) {}
TlsTestServer::~TlsTestServer() = default;

bool TlsTestServer::Start() { return false; }

#endif

int TlsTestServer::Port() const { return impl_->port; }

}  // namespace tsn::test
