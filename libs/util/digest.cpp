/*
 * Computes one-shot and incremental digests as raw bytes, which the hex variants of SHA-256 and
 * MD5 pass through to_hex. Those two share a single OpenSSL call, while FNV-1a is computed here by
 * hand. Sha256 holds one OpenSSL context from constructor to destructor: update feeds it piece by
 * piece, then finish ends the computation.
 */
#include "util/digest.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <stdexcept>

#include "util/encoding.hpp"

namespace corvella {

namespace {
std::string evp_digest(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), out, &length, md, nullptr) != 1) {
    // Only fails when OpenSSL itself is broken (out of memory); there is no sensible recovery.
    throw std::runtime_error("EVP_Digest failed");
  }
  // The length is passed because a raw digest may contain zero bytes.
  return std::string(reinterpret_cast<const char*>(out), length);
}
} // namespace

std::string sha256(std::string_view data) {
  return evp_digest(EVP_sha256(), data);
}
std::string sha256_hex(std::string_view data) {
  return to_hex(sha256(data));
}
std::string md5(std::string_view data) {
  return evp_digest(EVP_md5(), data);
}
std::string md5_hex(std::string_view data) {
  return to_hex(md5(data));
}

std::uint64_t fnv1a64(std::string_view data) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (char c : data) {
    // Without the cast a byte from 0x80 up could sign-extend and flip the hash's upper bits.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string fnv1a64_hex(std::string_view data) {
  // Sixteen zero-padded digits and the terminating null.
  char buffer[17];
  std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(fnv1a64(data)));
  return buffer;
}

struct Sha256::State {
  EVP_MD_CTX* ctx;
};

Sha256::Sha256() : state_(new State{EVP_MD_CTX_new()}) {
  EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr);
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(state_->ctx);
  delete state_;
}

void Sha256::update(std::string_view data) {
  EVP_DigestUpdate(state_->ctx, data.data(), data.size());
}

std::string Sha256::finish() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->ctx, out, &length);
  return std::string(reinterpret_cast<const char*>(out), length);
}

} // namespace corvella
