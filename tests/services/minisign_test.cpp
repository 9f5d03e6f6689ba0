// The update signature check: minisign's prehashed Ed25519 signatures, made here with libsodium.

#include <sodium.h>

#include <gtest/gtest.h>

#include "update/minisign.hpp"
#include "util/encoding.hpp"

namespace corvella::update {
namespace {

struct Signer {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  std::string key_id = std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8);

  Signer() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
  }

  std::string public_key() const {
    return "untrusted comment: minisign public key\n" +
           base64_encode("Ed" + key_id + std::string(reinterpret_cast<const char*>(pk), sizeof(pk))) + "\n";
  }

  std::string detached(std::string_view data) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(), sk);
    return std::string(reinterpret_cast<const char*>(sig), sizeof(sig));
  }

  // algorithm "ED" signs the BLAKE2b-512 digest, "Ed" the file itself (the legacy form).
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

TEST(Minisign, AcceptsOnlyTheSignedFileUnderTheConfiguredKey) {
  const Signer signer;
  const std::string file("the new program\x00\x01 bytes", 23);
  const std::string signature = signer.sign(file);
  EXPECT_TRUE(verify_minisign(signer.public_key(), signature, file));

  std::string changed = file;
  changed[3] ^= 1;
  struct Case {
    const char* name;
    std::string key;
    std::string signature;
    std::string message;
  };
  Signer other;
  other.key_id = "ABCDEFGH";
  std::string moved_comment = signature;
  moved_comment.replace(moved_comment.find("timestamp:1"), 11, "timestamp:2");
  Signer same_id_other_key;
  same_id_other_key.key_id = signer.key_id;
  const std::vector<Case> refused{
      {"changed file", signer.public_key(), signature, changed},
      {"other key", other.public_key(), signature, file},
      {"same key id, other key", same_id_other_key.public_key(), signature, file},
      {"legacy unhashed form", signer.public_key(), signer.sign(file, "Ed"), file},
      {"changed trusted comment", signer.public_key(), moved_comment, file},
      {"empty signature", signer.public_key(), "", file},
      {"not a key", "abc", signature, file},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(verify_minisign(c.key, c.signature, c.message));
  }
}

} // namespace
} // namespace corvella::update
