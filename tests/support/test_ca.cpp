/*
 * Runs a shell script in which openssl creates an authority, signs a server certificate with it
 * and adds a self-signed one outside that chain, then hands out the file paths. The first call of
 * test_ca does this work; later calls return the same object.
 */
#include "support/test_ca.hpp"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace corvella::test {

namespace {

TestCa make_test_ca() {
  std::string pattern = (std::filesystem::temp_directory_path() / "corvella-test-ca-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern names the real folder only after this call.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no folder for the test CA");
  const std::string folder = pattern;
  // P-256 keys: quick to make, and every TLS stack takes them.
  const std::string script = "cd '" + folder + R"(' && {
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
      -subj "/CN=Corvella Test CA" -keyout ca.key -out ca.crt \
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" &&
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=127.0.0.1" \
      -keyout server.key -out server.csr &&
    printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
      > server.ext &&
    openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -extfile server.ext \
      -out server.crt &&
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "/CN=127.0.0.1" \
      -addext "subjectAltName=IP:127.0.0.1" -keyout stranger.key -out stranger.crt
  } >/dev/null 2>&1)";
  // The && chain makes any failing step yield a nonzero status.
  if (std::system(script.c_str()) != 0) throw std::runtime_error("openssl could not make the test CA");
  return TestCa{folder,
                folder + "/ca.crt",
                {folder + "/server.crt", folder + "/server.key"},
                {folder + "/stranger.crt", folder + "/stranger.key"}};
}

} // namespace

const TestCa& test_ca() {
  // If this throws, the static stays uninitialised and the next call tries again in a new folder.
  static const TestCa ca = make_test_ca();
  return ca;
}

} // namespace corvella::test
