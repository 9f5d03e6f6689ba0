#pragma once

// Cryptographically secure randomness, UUID version 4, and the UUID text forms.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvella {

// n bytes from the operating system's secure generator (OpenSSL RAND_bytes).
std::string secure_random_bytes(std::size_t n);

// A random version-4 UUID in lower-case hyphenated text.
std::string uuid_v4();

// The hyphenated 8-4-4-4-12 form, hexadecimal digits in either case.
bool is_uuid(std::string_view text);

// The canonical form (36 characters, lower case, hyphenated) of a UUID written in any of its standard
// text forms: 32 digits without hyphens, the hyphenated form, the hyphenated form in braces, or the
// hyphenated form behind "urn:uuid:"; digits in either case. None for any other text.
std::optional<std::string> canonical_uuid(std::string_view text);

} // namespace corvella
