#pragma once

// Characters that change how the text around them reads without showing themselves. A text holding one
// can read one way to a person and another to a program (a name shown reversed, one word that looks like
// another).
//
// is_hidden_character: the ones a saved file's name drops: bidirectional controls (U+202A..U+202E,
// U+2066..U+2069), zero-width characters (U+200B..U+200F, U+2060, U+FEFF), tag characters
// (U+E0000..U+E007F) and C1 controls (U+0080..U+009F). The wider rule by Unicode properties, for text
// that must be refused rather than cleaned (a script, a value put into one), is below it.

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

// ---- Characters that do not read as what they are, by their Unicode properties ----
//
// Decided by the character's properties in the Unicode data ICU carries, not by a list, so every
// character of a kind counts, also one added to Unicode later: a format character (general category
// Cf: the text-direction controls, zero-width characters, the tag characters, the soft hyphen...), a
// line or paragraph separator (Zl, Zp), white space other than the space (Zs, and the white-space
// controls), a control (Cc) other than the tab, a filler (a default-ignorable code point such as the
// Hangul fillers U+115F, U+1160, U+3164 and U+FFA0, a variation selector, and U+2800 BRAILLE PATTERN
// BLANK, which shows as a blank), and a byte that is not well-formed UTF-8. A person reading such a
// text sees other words, other quotes or other line breaks than a program reading it.

enum class MisleadingKind {
  TextDirection, // U+202A..U+202E, U+2066..U+2069, U+061C
  ZeroWidth,     // U+200B..U+200F, U+2060, U+FEFF
  Tag,           // U+E0000..U+E007F
  OtherFormat,   // any other Cf
  Separator,     // Zl, Zp
  Space,         // Zs other than U+0020
  C1Control,     // U+0080..U+009F
  Control,       // any other Cc but the tab
  Filler,        // default-ignorable, not Cf (the fillers, variation selectors), and U+2800
  Malformed,     // a byte that starts no well-formed UTF-8 sequence
};

struct MisleadingCharacter {
  MisleadingKind kind = MisleadingKind::Malformed;
  // The character; for Malformed the byte's own value.
  char32_t code_point = 0;
  // Where it starts in the text, in bytes.
  std::size_t offset = 0;

  bool operator==(const MisleadingCharacter&) const = default;
};

// The kind of one code point, or none for a character that reads as what it is (the space and the
// tab included).
std::optional<MisleadingKind> misleading_kind(char32_t code_point);

// The first such character of the text, or none.
std::optional<MisleadingCharacter> first_misleading_character(std::string_view text);

// As a person reads it: "a text-direction control (U+202E)", "unusual white space (U+00A0)", "a byte
// that is not UTF-8 (0xFF)".
std::string describe(const MisleadingCharacter& character);

} // namespace corvella
