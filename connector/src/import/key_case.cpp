/*
 * Builds an upper-case key one code point at a time, independent of the locale the process runs
 * under. upper_key first consults a table of characters that expand to several, then uses the C
 * library's one-to-one mapping.
 */
#include "import/key_case.hpp"

#include <locale.h>
#include <clocale>
#include <cwctype>

#include "util/text.hpp"

namespace corvella::connector {

namespace {

// Characters whose upper case is more than one character (Unicode SpecialCasing, unconditional).
struct SpecialUpper {
  char32_t from;
  const char* to;
};
constexpr SpecialUpper kSpecial[] = {
    {0x00DF, "SS"},
    {0x0149, "\u02BCN"},
    {0x01F0, "J\u030C"},
    {0x0390, "\u0399\u0308\u0301"},
    {0x03B0, "\u03A5\u0308\u0301"},
    {0x0587, "\u0535\u0552"},
    {0x1E96, "H\u0331"},
    {0x1E97, "T\u0308"},
    {0x1E98, "W\u030A"},
    {0x1E99, "Y\u030A"},
    {0x1E9A, "A\u02BE"},
    {0xFB00, "FF"},
    {0xFB01, "FI"},
    {0xFB02, "FL"},
    {0xFB03, "FFI"},
    {0xFB04, "FFL"},
    {0xFB05, "ST"},
    {0xFB06, "ST"},
    {0xFB13, "\u0544\u0546"},
    {0xFB14, "\u0544\u0535"},
    {0xFB15, "\u0544\u053B"},
    {0xFB16, "\u054E\u0546"},
    {0xFB17, "\u0544\u053D"},
};

locale_t utf8_locale() {
  // Created once, on the first call, and kept for the life of the process. It is null where the
  // system has no C.UTF-8 locale.
  static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

} // namespace

std::string upper_key(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const locale_t locale = utf8_locale();
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char read = decode_utf8_char(text, at);
    at += read.length;
    const char32_t c = read.code_point;
    bool special = false;
    // "Straße" becomes "STRASSE", seven characters from six, so a length limit must be checked on
    // the text that is stored.
    for (const auto& entry : kSpecial) {
      if (entry.from == c) {
        out += entry.to;
        special = true;
        break;
      }
    }
    if (special) continue;
    // Without the locale only a to z change: "ä" stays as it is, while the table above still
    // applies.
    const char32_t upper = locale != nullptr ? static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), locale))
                                             : (c >= 'a' && c <= 'z' ? c - 32 : c);
    append_utf8(out, upper);
  }
  return out;
}

std::size_t key_length(std::string_view text) {
  return utf8_length(text);
}

} // namespace corvella::connector
