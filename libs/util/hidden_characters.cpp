/*
 * Classifies code points by ICU's general category and finds the first one in a UTF-8 text that
 * misleads a reader. first_misleading_character walks the text one sequence at a time, checks that
 * it is well-formed and asks misleading_kind about it; describe turns the finding into words for a
 * message. Nothing is kept between calls.
 */
#include "util/hidden_characters.hpp"

#include <unicode/uchar.h>

namespace corvella {

std::optional<MisleadingKind> misleading_kind(char32_t code_point) {
  const auto c = static_cast<UChar32>(code_point);
  switch (u_charType(c)) {
    case U_FORMAT_CHAR:
      // The named ranges are tested before the OtherFormat fallback because their characters are
      // Cf as well; the soft hyphen U+00AD, for one, falls through to it.
      if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x061C)
        return MisleadingKind::TextDirection;
      if ((c >= 0x200B && c <= 0x200F) || c == 0x2060 || c == 0xFEFF) return MisleadingKind::ZeroWidth;
      if (c >= 0xE0000 && c <= 0xE007F) return MisleadingKind::Tag;
      return MisleadingKind::OtherFormat;
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return MisleadingKind::Separator;
    case U_SPACE_SEPARATOR:
      if (c == 0x20) return std::nullopt;
      return MisleadingKind::Space;
    case U_CONTROL_CHAR:
      if (c == '\t') return std::nullopt;
      if (c >= 0x80 && c <= 0x9F) return MisleadingKind::C1Control;
      return MisleadingKind::Control;
    default:
      break;
  }
  // Unassigned tag code points (U+E0000, U+E0002..U+E001F) are default-ignorable, not Cf.
  if (c >= 0xE0000 && c <= 0xE007F) return MisleadingKind::Tag;
  // U+2800 is a symbol by its category and not default-ignorable, so the property test alone would
  // let it through.
  if (u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) || c == 0x2800) return MisleadingKind::Filler;
  return std::nullopt;
}

std::optional<MisleadingCharacter> first_misleading_character(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char c = decode_utf8_char(text, at);
    // decode_utf8_char reads the length from the lead byte alone; the sequence must be well-formed.
    if (!is_valid_utf8(text.substr(at, c.length))) {
      // substr stops at the end of the text, so a sequence cut short there fails the check too.
      // The byte's own value is reported: "a" followed by 0xFF gives 0xFF at offset 1.
      return MisleadingCharacter{MisleadingKind::Malformed, static_cast<unsigned char>(text[at]), at};
    }
    if (const auto kind = misleading_kind(c.code_point)) return MisleadingCharacter{*kind, c.code_point, at};
    at += c.length;
  }
  return std::nullopt;
}

std::string describe(const MisleadingCharacter& character) {
  const std::string code = code_point_name(character.code_point);
  switch (character.kind) {
    case MisleadingKind::TextDirection:
      return "a text-direction control (" + code + ")";
    case MisleadingKind::ZeroWidth:
      return "a zero-width character (" + code + ")";
    case MisleadingKind::Tag:
      return "an invisible tag character (" + code + ")";
    case MisleadingKind::OtherFormat:
      return "an invisible format character (" + code + ")";
    case MisleadingKind::Separator:
      return "a line or paragraph separator (" + code + ")";
    case MisleadingKind::Space:
      return "unusual white space (" + code + ")";
    case MisleadingKind::C1Control:
      return "a C1 control character (" + code + ")";
    case MisleadingKind::Control:
      return "a control character (" + code + ")";
    case MisleadingKind::Filler:
      return "an invisible filler character (" + code + ")";
    case MisleadingKind::Malformed:
      // A stray byte is no code point, so it is shown as 0xFF and not as U+00FF.
      return fmt::format("a byte that is not UTF-8 (0x{:02X})", static_cast<std::uint32_t>(character.code_point));
  }
  return code;
}

} // namespace corvella
