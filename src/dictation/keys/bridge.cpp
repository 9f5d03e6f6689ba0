/*
 * Turns the raw answers of bridge queries into text that can be logged or shown. An answer is a
 * byte count or a special code, so it is checked against the buffer and a fixed cap before a
 * single byte is read. The focus label then accepts a small ASCII set, while the holder's name is
 * decoded scalar by scalar.
 */
#include "dictation/keys/bridge.hpp"

#include <algorithm>

namespace corvella::dictation {

namespace {

// Decodes one UTF-8 scalar at `at`; none for an invalid sequence (overlong, surrogate, out of range).
std::optional<char32_t> decode(std::string_view text, size_t& at) {
  // Plain char may be signed; without the cast, bytes from 0x80 up could turn negative and fail
  // the range tests.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  size_t length = 0;
  char32_t value = 0;
  if (lead < 0x80) {
    ++at;
    return lead;
  }
  // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so they are refused along with stray
  // continuation bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
  } else {
    return std::nullopt;
  }
  if (at + length > text.size()) return std::nullopt;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: C3 A9 gives 0x03, then 0x03 << 6 | 0x29 = 0xE9.
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  // Catches overlong forms the lead byte lets through: E0 80 80 decodes to 0, below 0x800.
  const char32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
  if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  at += length;
  return value;
}

bool is_white(char32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

} // namespace

std::string focus_label(std::span<const char> buffer, ssize_t answer) {
  if (answer == -1) return "untrusted";
  const ssize_t limit = static_cast<ssize_t>(std::min<size_t>(buffer.size(), 64));
  // Zero and the negative codes stop here, before the cast to size_t would make a negative one
  // huge.
  if (answer < 1 || answer > limit) return "unreadable";
  const std::string_view text(buffer.data(), static_cast<size_t>(answer));
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':';
  });
  return plain ? std::string(text) : "unreadable";
}

std::optional<std::string> holder_name(std::span<const char> buffer, ssize_t answer) {
  const ssize_t limit = static_cast<ssize_t>(std::min<size_t>(buffer.size(), 128));
  if (answer < 1 || answer > limit) return std::nullopt;
  const std::string_view text(buffer.data(), static_cast<size_t>(answer));
  bool blank = true;
  for (size_t at = 0; at < text.size();) {
    const auto c = decode(text, at);
    if (!c || *c < 32 || (*c >= 127 && *c <= 159)) return std::nullopt;
    // One scalar that is not white space is enough; the loop still runs on, since a later byte may
    // be invalid.
    if (!is_white(*c)) blank = false;
  }
  if (blank) return std::nullopt;
  return std::string(text);
}

std::string without_nul(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  // Dropping single bytes cannot split a character, because UTF-8 has no zero byte inside a longer
  // sequence.
  std::copy_if(text.begin(), text.end(), std::back_inserter(kept), [](char c) { return c != '\0'; });
  return kept;
}

} // namespace corvella::dictation
