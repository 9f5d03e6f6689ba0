/*
 * Helpers for UTF-8 text. Validation and lossy decoding step through the bytes with
 * valid_sequence_at, which is strict, while trimming uses the looser decode_utf8_char, which gives
 * a code point and how far to advance. Length and prefix only ask which bytes are continuation
 * bytes. The quoting functions share append_escaped. No state is kept, and a returned view points
 * into the caller's text, which must outlive it.
 */
#include "util/text.hpp"

#include <cstdint>

#include <fmt/format.h>

namespace corvella {

namespace {

// At text[at]: the length of the valid UTF-8 sequence that starts there, or minus the length of its
// maximal subpart (at least one byte) when none does. The second byte's range excludes the overlong
// forms (after E0, F0), the surrogates (after ED) and values past U+10FFFF (after F4).
int valid_sequence_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t n = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  // Stops at the first byte out of range or at the end of the text; only the byte right after the
  // lead uses the narrowed lo and hi.
  std::size_t k = 1;
  for (; k < n && at + k < text.size(); ++k) {
    const unsigned char b = byte(at + k);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) break;
  }
  // E2 82 followed by 41 stops at k = 2 and gives -2, so the lossy decoder skips two bytes and
  // reads 41 afresh.
  return k == n ? static_cast<int>(n) : -static_cast<int>(k);
}

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f || cp == 0x205f || cp == 0x3000;
}

} // namespace

bool is_unicode_white_space(char32_t code_point) {
  return is_white_space(code_point);
}

std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Utf8Char c = decode_utf8_char(text, begin);
    if (!is_white_space(c.code_point)) break;
    begin += c.length;
  }
  // end moves only past a character that is not white space, so inner gaps stay and trailing ones
  // fall off: for "a b " it finishes at 3. White space alone leaves end at begin, an empty view.
  std::size_t end = begin;
  std::size_t at = begin;
  while (at < text.size()) {
    const Utf8Char c = decode_utf8_char(text, at);
    at += c.length;
    if (!is_white_space(c.code_point)) end = at;
  }
  return text.substr(begin, end - begin);
}

std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    // Continuation bytes have the form 10xxxxxx, so counting the others counts characters in valid
    // UTF-8: C3 A9 counts once.
    if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++count;
  }
  return count;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_chars) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) {
      // The cut waits for the start of the character after the last one kept, so that one's
      // continuation bytes stay with it.
      if (seen == max_chars) return text.substr(0, i);
      ++seen;
    }
  }
  return text;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const int n = valid_sequence_at(text, at);
    if (n < 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const int n = valid_sequence_at(bytes, at);
    if (n < 0) {
      out += "\xEF\xBF\xBD";
      at += static_cast<std::size_t>(-n);
    } else {
      out.append(bytes.data() + at, static_cast<std::size_t>(n));
      at += static_cast<std::size_t>(n);
    }
  }
  return out;
}

Utf8Char decode_utf8_char(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  // The lead byte's high bits give the length; a stray continuation byte or other unmatched lead
  // counts as 1, so a caller's loop moves on. at must lie inside the text.
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 1;
  // A sequence cut off by the end of the text falls back to its lead byte alone, which keeps the
  // loop below in bounds.
  if (at + length > text.size()) length = 1;
  char32_t code_point = length == 1 ? lead : length == 2 ? (lead & 0x1f) : length == 3 ? (lead & 0x0f) : (lead & 0x07);
  // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
  for (std::size_t k = 1; k < length; ++k) {
    code_point = (code_point << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3f);
  }
  return {code_point, length};
}

void append_utf8(std::string& out, char32_t code_point) {
  // The limits follow the payload bits that one to four bytes can hold: 7, 11, 16 and 21. 0xE9
  // becomes C3 A9.
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xc0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3f));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xe0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code_point & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code_point & 0x3f));
  }
}

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string to_upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

namespace {

// Appends `text` with a backslash before a backslash (and before a double quote when `quote` is set)
// and control characters escaped.
void append_escaped(std::string& out, std::string_view text, bool quote) {
  for (const char c : text) {
    switch (c) {
      case '"':
        if (quote) out += '\\';
        out += c;
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
}

} // namespace

std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  append_escaped(out, text, true);
  out += '"';
  return out;
}

std::string escaped_text(std::string_view text) {
  std::string out;
  append_escaped(out, text, false);
  return out;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (true) {
    const auto found = text.find(from, at);
    if (found == std::string_view::npos) break;
    out.append(text.substr(at, found - at));
    out.append(to);
    // The search resumes in the source after the match, so inserted text is not searched again:
    // replacing "a" with "aa" turns "aba" into "aabaa".
    at = found + from.size();
  }
  out.append(text.substr(at));
  return out;
}

std::string optional_text(const std::optional<std::string>& value) {
  return value ? "Some(" + quoted_text(*value) + ")" : std::string("None");
}

std::string optional_text(std::optional<std::uint64_t> value) {
  return value ? "Some(" + std::to_string(*value) + ")" : std::string("None");
}

} // namespace corvella
