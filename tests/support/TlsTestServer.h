// An HTTPS server on 127.0.0.1 with a freshly made self-signed certificate, answering every GET
// and POST with 200 and "{}". Clients that check certificates must refuse it.
#pragma once

#include <memory>

namespace tsn::test {

class TlsTestServer {
 public:
  TlsTestServer();
  ~TlsTestServer();
  TlsTestServer(const TlsTestServer&) = delete;
  TlsTestServer& operator=(const TlsTestServer&) = delete;

  // False when the HTTP server library was built without TLS or the server cannot start.
  bool Start();
  int Port() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tsn::test
