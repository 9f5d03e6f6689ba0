#pragma once

// Cryptographically secure randomness and UUID version 4.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvella {

// n bytes from the operating system's secure generator (OpenSSL RAND_bytes).
std::string secure_random_bytes(std::size_t n);

// A random version-4 UUID in lower-case hyphenated text.
std::string uuid_v4();

bool is_uuid(std::string_view text);

} // namespace corvella
