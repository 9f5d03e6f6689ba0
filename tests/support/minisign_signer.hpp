#pragma once

// A minisign key pair made with libsodium for tests: the public key in its file form (and as the
// base64 setting the updater is configured with), and signatures of the prehashed ("ED") or legacy
// ("Ed") kind with a trusted comment.

#include <sodium.h>

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "util/encoding.hpp"

namespace corvella::test {

struct MinisignSigner {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  std::string key_id = std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8);

  MinisignSigner() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
  }

  // The .pub file.
  std::string public_key() const {
    return "untrusted comment: minisign public key\n" +
           base64_encode("Ed" + key_id + std::string(reinterpret_cast<const char*>(pk), sizeof(pk))) + "\n";
  }

  // The updater's setting: base64 of the .pub file.
  std::string public_key_setting() const { return base64_encode(public_key()); }

  std::string detached(std::string_view data) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(), sk);
    return std::string(reinterpret_cast<const char*>(sig), sizeof(sig));
  }

  // The .minisig file. Algorithm "ED" signs the BLAKE2b-512 digest, "Ed" the file itself (the legacy form).
  std::string sign(std::string_view message, std::string_view algorithm = "ED",
                   std::string_view comment = "timestamp:1 file:corvella.tar.gz") const {
    std::string signed_data(message);
    if (algorithm == "ED") {
      unsigned char digest[crypto_generichash_BYTES_MAX];
      crypto_generichash(digest, sizeof(digest), reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         nullptr, 0);
      signed_data.assign(reinterpret_cast<const char*>(digest), sizeof(digest));
    }
    const std::string sig = detached(signed_data);
    const std::string global = detached(sig + std::string(comment));
    return "untrusted comment: signature from minisign secret key\n" +
           base64_encode(std::string(algorithm) + key_id + sig) + "\ntrusted comment: " + std::string(comment) + "\n" +
           base64_encode(global) + "\n";
  }
};

} // namespace corvella::test
