#pragma once

// Digests: SHA-256 and MD5 (OpenSSL), FNV-1a 64.

#include <cstdint>
#include <string>
#include <string_view>

namespace corvella {

// Raw 32-byte digest.
std::string sha256(std::string_view data);
std::string sha256_hex(std::string_view data);
// Raw 16-byte digest.
std::string md5(std::string_view data);
std::string md5_hex(std::string_view data);

std::uint64_t fnv1a64(std::string_view data);
// Sixteen lower-case hex digits.
std::string fnv1a64_hex(std::string_view data);

// Incremental SHA-256 for data that arrives in pieces (downloads, uploads).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view data);
  std::string finish(); // raw digest; the object is spent afterwards

 private:
  struct State;
  State* state_;
};

} // namespace corvella
