#pragma once

// Text encodings used across the program: base64 (standard and URL-safe alphabets), percent-encoding
// of query values and path segments, and `without_query` for URLs that go into error texts and logs.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvella {

using Bytes = std::vector<unsigned char>;

std::string base64_encode(std::string_view bytes);
// Strict: the standard alphabet with '=' padding to a multiple of four; anything else is refused.
std::optional<std::string> base64_decode(std::string_view text);

// URL-safe alphabet without padding (as used in JWTs and PKCE).
std::string base64url_encode(std::string_view bytes);
// Strict: URL-safe alphabet, no padding, no white space; a length of 1 mod 4 is refused.
std::optional<std::string> base64url_decode(std::string_view text);

// Percent-encodes everything but the unreserved characters A-Z a-z 0-9 - . _ ~ (RFC 3986), so the
// value stays one query value whatever it holds ('&', '=', '#', '+', ' ', ...).
std::string percent_encode_query_value(std::string_view value);
// Same, so the text stays exactly one path segment ('/' and '.' sequences included: ".." is encoded).
std::string percent_encode_path_segment(std::string_view segment);
// application/x-www-form-urlencoded as the URL standard serialises it (HTML forms, OAuth requests):
// ASCII letters, digits and * - . _ stay, a space becomes '+', every other byte "%XX" ('~' included).
std::string form_encode(std::string_view value);
// Decodes %XX escapes (and '+' as a space when plus_as_space); malformed escapes are kept as they are.
std::string percent_decode(std::string_view text, bool plus_as_space = false);

// The URL without its query string and fragment, for error texts and log lines.
std::string without_query(std::string_view url);

std::string to_hex(std::string_view bytes);

} // namespace corvella
