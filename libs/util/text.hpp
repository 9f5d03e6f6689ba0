#pragma once

// Text helpers that respect UTF-8.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvella {

// Removes leading and trailing Unicode white space (White_Space property: ASCII white space, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::string_view trim_unicode(std::string_view text);

// Number of Unicode scalar values in valid UTF-8 text (continuation bytes are not counted).
std::size_t utf8_length(std::string_view text);

// The first max_chars characters of the text, never cutting a multi-byte character.
std::string_view utf8_prefix(std::string_view text, std::size_t max_chars);

bool is_valid_utf8(std::string_view text);

std::string to_lower_ascii(std::string_view text);
std::string to_upper_ascii(std::string_view text);

// A text in double quotes, with a backslash before a double quote or backslash and control characters
// escaped: how a value is quoted in diagnostic renderings and error texts.
std::string quoted_text(std::string_view text);

} // namespace corvella
