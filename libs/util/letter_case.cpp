#include "util/letter_case.hpp"

#include <cstdint>

#include <unicode/ustring.h>

#include "util/text.hpp"

namespace corvella {

namespace {

using CaseMapping = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

// Decodes with the one UTF-8 reader, maps the UTF-16 form with ICU (the root locale: no language's
// special rules), and writes the result back as UTF-8.
std::string map_case(std::string_view text, CaseMapping mapping, std::string (*ascii)(std::string_view)) {
  if (!is_valid_utf8(text)) return ascii(text);
  std::u16string source;
  source.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char c = decode_utf8_char(text, at);
    at += c.length;
    if (c.code_point >= 0x10000) {
      const char32_t v = c.code_point - 0x10000;
      source.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      source.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      source.push_back(static_cast<char16_t>(c.code_point));
    }
  }
  // A full mapping yields at most three code units per unit; the first call usually fits.
  std::u16string mapped(source.size() * 3 + 1, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length =
      mapping(reinterpret_cast<UChar*>(mapped.data()), static_cast<int32_t>(mapped.size()),
              reinterpret_cast<const UChar*>(source.data()), static_cast<int32_t>(source.size()), "", &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    mapped.assign(static_cast<std::size_t>(length), u'\0');
    status = U_ZERO_ERROR;
    length = mapping(reinterpret_cast<UChar*>(mapped.data()), static_cast<int32_t>(mapped.size()),
                     reinterpret_cast<const UChar*>(source.data()), static_cast<int32_t>(source.size()), "", &status);
  }
  if (U_FAILURE(status)) return ascii(text);
  std::string out;
  out.reserve(text.size());
  for (int32_t i = 0; i < length; ++i) {
    char32_t unit = mapped[static_cast<std::size_t>(i)];
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < length) {
      const char32_t low = mapped[static_cast<std::size_t>(++i)];
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, unit);
  }
  return out;
}

} // namespace

std::string to_lower_unicode(std::string_view text) {
  return map_case(text, &u_strToLower, &to_lower_ascii);
}

std::string to_upper_unicode(std::string_view text) {
  return map_case(text, &u_strToUpper, &to_upper_ascii);
}

} // namespace corvella
