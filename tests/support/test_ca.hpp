#pragma once

// A certificate authority of the test program's own and a server certificate it issued for 127.0.0.1
// and localhost, made once per process with the openssl tool in a temporary folder. A local https fake
// serves with the certificate; the client under test trusts only the authority (HttpRequest::ca_file).
//
//   FakeHttpServer storage(test_ca().server);
//   request.ca_file = test_ca().ca_file;

#include <string>

#include "fakes/fake_http_server.hpp"

namespace corvella::test {

struct TestCa {
  std::string folder;
  std::string ca_file;        // the authority's certificate (PEM)
  testing::TlsFiles server;   // certificate and key for 127.0.0.1 / localhost
  testing::TlsFiles stranger; // a self-signed certificate for 127.0.0.1 that the authority never issued
};

// Throws when the openssl tool fails.
const TestCa& test_ca();

} // namespace corvella::test
