#pragma once

// Text helpers that respect UTF-8.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvella {

// Removes leading and trailing Unicode white space (White_Space property: ASCII white space, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::string_view trim_unicode(std::string_view text);

// Whether the code point has the Unicode White_Space property (the set trim_unicode removes).
bool is_unicode_white_space(char32_t code_point);

// Number of Unicode scalar values in valid UTF-8 text (continuation bytes are not counted).
std::size_t utf8_length(std::string_view text);

// The first max_chars characters of the text, never cutting a multi-byte character.
std::string_view utf8_prefix(std::string_view text, std::size_t max_chars);

// Whether the text is UTF-8: no stray or missing continuation byte, no overlong form, no surrogate, no
// value past U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The text with each invalid UTF-8 sequence replaced by U+FFFD: one replacement for each maximal
// subpart (the longest start of a valid sequence, or one byte), as the Unicode standard recommends.
std::string decode_utf8_lossy(std::string_view bytes);

// One character of UTF-8 text, as decode_utf8_char reads it.
struct Utf8Char {
  char32_t code_point = 0;
  std::size_t length = 1; // in bytes, at least 1
};

// The character that starts at `at` (before the end of the text), read by its first byte: a lead byte
// announces 2, 3 or 4 bytes, whose low six bits complete the code point. A stray byte, or a sequence
// cut off by the end of the text, is one character with the byte's own value. The bytes after the
// lead are not checked (is_valid_utf8 does that): valid text reads exactly, any other text still
// moves on by at least one byte.
Utf8Char decode_utf8_char(std::string_view text, std::size_t at);

// Appends the UTF-8 form of a code point up to U+10FFFF.
void append_utf8(std::string& out, char32_t code_point);

// The text with every occurrence of `from` (not empty) replaced by `to`, left to right, without overlap.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

std::string to_lower_ascii(std::string_view text);
std::string to_upper_ascii(std::string_view text);

// A text in double quotes, with a backslash before a double quote or backslash and control characters
// escaped: how a value is quoted in diagnostic renderings and error texts.
std::string quoted_text(std::string_view text);
// The same escapes without the quotes (a double quote stays as it is): a text from outside that must
// stay on one log line, whatever line breaks or other control characters it carries.
std::string escaped_text(std::string_view text);

// An optional value as log lines show it: None, or Some("text") quoted as quoted_text does, Some(50).
std::string optional_text(const std::optional<std::string>& value);
std::string optional_text(std::optional<std::uint64_t> value);

} // namespace corvella
