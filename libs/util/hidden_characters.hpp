#pragma once

// Characters that change how the text around them reads without showing themselves: bidirectional
// controls (U+202A..U+202E, U+2066..U+2069), zero-width characters (U+200B..U+200F, U+2060, U+FEFF), tag
// characters (U+E0000..U+E007F) and C1 controls (U+0080..U+009F). A text holding one can read one way to
// a person and another to a program (a name shown reversed, one word that looks like another).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "util/text.hpp"

namespace corvella {

inline bool is_hidden_character(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || c == 0x2060 ||
         (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF || (c >= 0xE0000 && c <= 0xE007F);
}

// The first such character of the text as decode_utf8_char reads it (a stray byte 0x80..0x9F counts),
// or none.
inline std::optional<char32_t> first_hidden_character(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char c = decode_utf8_char(text, at);
    if (is_hidden_character(c.code_point)) return c.code_point;
    at += c.length;
  }
  return std::nullopt;
}

// A code point as people write it: U+202E.
inline std::string code_point_name(char32_t code_point) {
  return fmt::format("U+{:04X}", static_cast<std::uint32_t>(code_point));
}

} // namespace corvella
