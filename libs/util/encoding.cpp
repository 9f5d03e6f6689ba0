/*
 * Converts bytes to and from text: base64 in two alphabets, percent and form escaping, and hex.
 * Both base64 variants share one encoder and one strict decoder, so malformed input gives nothing
 * rather than a partial result. Percent decoding is lenient instead and copies a broken escape
 * through unchanged. The only state kept between calls is the pair of base64 lookup tables, each
 * built on first use.
 */
#include "util/encoding.hpp"

#include <array>
#include <cstdint>

namespace corvella {

namespace {

constexpr std::string_view kStandardAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode_with(std::string_view bytes, std::string_view alphabet, bool pad) {
  std::string out;
  // Four symbols for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8. This is
  // exact with padding and an upper bound without it.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The 24 bits are cut into four 6-bit indexes: "Man" (0x4d 0x61 0x6e) gives 19, 22, 5 and 46,
    // hence "TWFu".
    auto a = static_cast<unsigned char>(bytes[i]);
    auto b = static_cast<unsigned char>(bytes[i + 1]);
    auto c = static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[a >> 2];
    out += alphabet[((a & 0x03) << 4) | (b >> 4)];
    out += alphabet[((b & 0x0f) << 2) | (c >> 6)];
    out += alphabet[c & 0x3f];
  }
  std::size_t rest = bytes.size() - i;
  // A lone byte fills one symbol and two bits of the next, whose low four bits stay zero as
  // decode_symbols demands: "M" becomes "TQ==".
  if (rest == 1) {
    auto a = static_cast<unsigned char>(bytes[i]);
    out += alphabet[a >> 2];
    out += alphabet[(a & 0x03) << 4];
    if (pad) out += "==";
  } else if (rest == 2) {
    auto a = static_cast<unsigned char>(bytes[i]);
    auto b = static_cast<unsigned char>(bytes[i + 1]);
    out += alphabet[a >> 2];
    out += alphabet[((a & 0x03) << 4) | (b >> 4)];
    out += alphabet[(b & 0x0f) << 2];
    if (pad) out += '=';
  }
  return out;
}

std::array<int, 256> reverse_of(std::string_view alphabet) {
  std::array<int, 256> table{};
  // Zero is a real value (the symbol 'A'), so bytes outside the alphabet are marked with -1.
  table.fill(-1);
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
  return table;
}

// Decodes unpadded symbols; refuses non-zero bits left over in the last symbol (non-canonical input).
std::optional<std::string> decode_symbols(std::string_view text, const std::array<int, 256>& table) {
  // One symbol left over carries 6 bits, too few for a byte, so no encoded text has this length.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char ch : text) {
    int v = table[static_cast<unsigned char>(ch)];
    if (v < 0) return std::nullopt;
    // At most 12 bits are pending at once. Bits already emitted drift upwards and fall off the
    // unsigned buffer without reaching the output.
    buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  // "TQ" leaves four zero bits and decodes to "M"; "TR" leaves 0001 and is refused, so two texts
  // cannot stand for the same bytes.
  if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

bool is_ascii_alphanumeric(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// RFC 3986's unreserved characters: what a query value or a path segment keeps as it is.
bool is_unreserved(unsigned char c) {
  return is_ascii_alphanumeric(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// What the URL standard's application/x-www-form-urlencoded serialiser keeps: it writes '~' as "%7E"
// and keeps '*', unlike the unreserved set.
bool is_form_kept(unsigned char c) {
  return is_ascii_alphanumeric(c) || c == '*' || c == '-' || c == '.' || c == '_';
}

void append_escaped(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0x0f];
}

std::string percent_encode(std::string_view value, bool encode_dot) {
  std::string out;
  out.reserve(value.size());
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c) && !(encode_dot && c == '.')) {
      out += static_cast<char>(c);
    } else {
      append_escaped(out, c);
    }
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

} // namespace

std::string base64_encode(std::string_view bytes) {
  return encode_with(bytes, kStandardAlphabet, true);
}

std::optional<std::string> base64_decode(std::string_view text) {
  static const auto table = reverse_of(kStandardAlphabet);
  // The standard form must be padded to a multiple of four, unlike base64url.
  if (text.size() % 4 != 0) return std::nullopt;
  // No more than two '=' are stripped; a further one reaches the table, has no value there and is
  // refused.
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  return decode_symbols(text.substr(0, text.size() - padding), table);
}

std::string base64url_encode(std::string_view bytes) {
  return encode_with(bytes, kUrlAlphabet, false);
}

std::optional<std::string> base64url_decode(std::string_view text) {
  static const auto table = reverse_of(kUrlAlphabet);
  // '=' is not in this alphabet, so padded input is refused.
  return decode_symbols(text, table);
}

std::string percent_encode_query_value(std::string_view value) {
  return percent_encode(value, false);
}

std::string percent_encode_path_segment(std::string_view segment) {
  // "." and ".." are path navigation, not names: encode their dots so the segment stays a name.
  bool dots_only = !segment.empty() && segment.find_first_not_of('.') == std::string_view::npos;
  // ".." becomes "%2E%2E", while "a.b" keeps its dot.
  return percent_encode(segment, dots_only);
}

std::string form_encode(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == ' ') {
      out += '+';
    } else if (is_form_kept(c)) {
      out += static_cast<char>(c);
    } else {
      append_escaped(out, c);
    }
  }
  return out;
}

std::string percent_decode(std::string_view text, bool plus_as_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // An escape needs two characters after the '%'. A cut-off "%4" or a non-hex "%zz" falls
    // through, and its '%' is copied as it is.
    if (c == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    // Only a literal '+' turns into a space; an escaped "%2B" was handled above and stays a plus.
    out += (plus_as_space && c == '+') ? ' ' : c;
  }
  return out;
}

std::string without_query(std::string_view url) {
  // With neither character present the result is npos, and substr then keeps the whole text.
  auto cut = url.find_first_of("?#");
  return std::string(url.substr(0, cut));
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    // The shift below needs an unsigned value, as a negative char would give a negative index.
    auto c = static_cast<unsigned char>(ch);
    out += kHex[c >> 4];
    out += kHex[c & 0x0f];
  }
  return out;
}

} // namespace corvella
