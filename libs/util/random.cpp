/*
 * Draws random bytes from OpenSSL, shapes sixteen of them into a version-4 UUID, and checks or
 * normalises UUID text. uuid_v4 builds on secure_random_bytes, and canonical_uuid on is_uuid. The
 * functions here keep no state of their own.
 */
#include "util/random.hpp"

#include <openssl/rand.h>

#include <cctype>
#include <stdexcept>

#include "util/encoding.hpp"
#include "util/text.hpp"

namespace corvella {

std::string secure_random_bytes(std::size_t n) {
  std::string out(n, '\0');
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    // The system generator is unavailable: continuing would hand out guessable values.
    throw std::runtime_error("secure random generator unavailable");
  }
  return out;
}

std::string uuid_v4() {
  std::string b = secure_random_bytes(16);
  // The high half of byte 6 becomes 4, the version: 0xff turns into 0x4f. The top two bits of byte
  // 8 become 10, the variant, so 0xff turns into 0xbf.
  b[6] = static_cast<char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<char>((b[8] & 0x3f) | 0x80);
  std::string hex = to_hex(b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

bool is_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

std::optional<std::string> canonical_uuid(std::string_view text) {
  // 45 is the 9-character prefix plus 36, and 38 is 36 plus two braces. Either wrapper must leave
  // 36 characters, so bare digits inside one are refused.
  if (text.size() == 45 && text.starts_with("urn:uuid:")) text.remove_prefix(9);
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() == 32) {
    for (char c : text)
      if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    const std::string lower = to_lower_ascii(text);
    return lower.substr(0, 8) + "-" + lower.substr(8, 4) + "-" + lower.substr(12, 4) + "-" + lower.substr(16, 4) + "-" +
           lower.substr(20, 12);
  }
  if (!is_uuid(text)) return std::nullopt;
  return to_lower_ascii(text);
}

} // namespace corvella
